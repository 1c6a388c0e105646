// The core's translation table: one constant array of {key, text} per
// language, searched linearly. Every language carries all keys.
#include "core/localize.h"

#include <cstddef>
#include <cstring>
#include <span>

namespace orvane {
namespace {

struct Entry {
  std::string_view key;
  std::string_view text;
};

constexpr Entry kEnglish[] = {
    {"target.downloads", "Downloads"},
    {"target.codexBackups", "Codex Backups"},
    {"target.claudeBackups", "Claude Backups"},
    {"target.developerProjects", "Developer Projects"},
    {"target.projects", "Projects"},
    {"target.code", "Code"},
    {"target.workspace", "Workspace"},
    {"target.libraryCaches", "Library Caches"},
    {"target.derivedData", "DerivedData"},
    {"target.dockerDesktopData", "Docker Desktop Data"},
    {"target.temp", "Temp"},
    {"target.localAppData", "Local AppData"},
    {"target.demoWorkspace", "Demo Workspace"},
    {"permissions.note.standard", "Standard user-space scanning and quarantine delete are available."},
    {"permissions.note.guided", "Guided cleanup items like Docker and VM storage remain constrained by design."},
    {"permissions.note.admin", "Administrator-only cleanup should stay behind explicit confirmation and platform helpers."},
    {"finding.build.reason", "Build output directory matches known rebuildable patterns."},
    {"finding.build.impact", "Future app or site builds may regenerate the directory."},
    {"finding.build.access", "Common build artifact."},
    {"finding.rust.name", "Rust target"},
    {"finding.rust.reason", "Rust build output is rebuildable."},
    {"finding.rust.impact", "Next compile will take longer, but project sources remain intact."},
    {"finding.rust.access", "Safe rebuildable output."},
    {"finding.cache.reason", "Cache directory matches platform or tool cache patterns."},
    {"finding.cache.impact", "The affected tool may re-download or rebuild cached content."},
    {"finding.cache.access", "Cache data is usually recoverable by re-fetching."},
    {"finding.ai.reason", "Historical AI backup directory detected."},
    {"finding.ai.impact", "Deleting it removes old sessions and snapshots but should not break current tool configuration."},
    {"finding.ai.access", "Older than your active working set."},
    {"finding.docker.name", "Docker data"},
    {"finding.docker.reason", "Docker storage should be pruned through supported workflows instead of raw deletion."},
    {"finding.docker.impact", "Removing it directly can break images, containers, or volumes currently in use."},
    {"finding.docker.access", "Guided cleanup only."},
    {"finding.vm.reason", "Virtual machine storage was detected."},
    {"finding.vm.impact", "VM disks and packages are high-value data and must not be deleted outside a dedicated wizard."},
    {"finding.vm.access", "Analyze-only by default."},
    {"finding.vmFile.reason", "Virtual machine disk image detected."},
    {"finding.vmFile.impact", "This may contain complete guest systems or snapshots."},
    {"finding.vmFile.access", "Analyze-only by default."},
    {"finding.installer.reason", "Large installer or archive in Downloads looks stale."},
    {"finding.installer.impact", "The installer can usually be re-downloaded if needed."},
    {"finding.installer.access", "Old large installer."},
    {"finding.duplicate.reason", "Filename pattern suggests a duplicate copy."},
    {"finding.duplicate.impact", "Keep the newest version if the files are not actually distinct exports."},
    {"finding.duplicate.access", "Potential duplicate."},
    {"scan.warning.noCandidates", "No high-yield cleanup candidates were found in the selected targets."},
    {"scan.warning.llmUnavailable", "Built-in cloud explanation is currently unavailable. Orvane kept deterministic rule-based explanations."},
    {"execution.moved", "Moved {count} item(s) to quarantine for safe review."},
    {"execution.noneMoved", "No files were moved. Either the items require guided cleanup or the targets are no longer present."},
    {"recovery.error.notFound", "Recovery item not found."},
    {"recovery.error.sourceMissing", "Quarantine source no longer exists."},
    {"recovery.error.alreadyRestored", "This recovery item has already been restored."},
    {"recovery.error.destinationExists", "Original destination already exists."},
    {"llm.note.primary", "The primary model is locked to the built-in provider configuration."},
    {"llm.note.endpoint", "The LLM endpoint is built into the application."},
    {"llm.note.fallback", "If the request fails, Orvane keeps deterministic rule-based explanations."},
    {"update.checkReturned", "GitHub release check returned {status}."},
    {"update.noPublicRelease", "No public GitHub release exists yet for this repository."},
};

constexpr Entry kChinese[] = {
    {"target.downloads", "下载"},
    {"target.codexBackups", "Codex 备份"},
    {"target.claudeBackups", "Claude 备份"},
    {"target.developerProjects", "开发者项目"},
    {"target.projects", "Projects"},
    {"target.code", "Code"},
    {"target.workspace", "工作区"},
    {"target.libraryCaches", "资源库缓存"},
    {"target.derivedData", "DerivedData"},
    {"target.dockerDesktopData", "Docker Desktop 数据"},
    {"target.temp", "临时文件"},
    {"target.localAppData", "本地应用数据"},
    {"target.demoWorkspace", "演示工作区"},
    {"permissions.note.standard", "标准用户空间扫描和隔离删除均可使用。"},
    {"permissions.note.guided", "Docker 和虚拟机存储等引导式清理项目按设计仍受限制。"},
    {"permissions.note.admin", "仅限管理员的清理应始终经过明确确认，并借助平台辅助工具完成。"},
    {"finding.build.reason", "构建输出目录符合已知的可重建模式。"},
    {"finding.build.impact", "今后构建应用或网站时可能会重新生成该目录。"},
    {"finding.build.access", "常见的构建产物。"},
    {"finding.rust.name", "Rust target"},
    {"finding.rust.reason", "Rust 构建输出可以重新构建。"},
    {"finding.rust.impact", "下次编译会耗时更长，但项目源代码保持完好。"},
    {"finding.rust.access", "可安全重建的输出。"},
    {"finding.cache.reason", "缓存目录符合平台或工具的缓存模式。"},
    {"finding.cache.impact", "相关工具可能会重新下载或重建缓存内容。"},
    {"finding.cache.access", "缓存数据通常可以通过重新获取来恢复。"},
    {"finding.ai.reason", "检测到历史 AI 备份目录。"},
    {"finding.ai.impact", "删除它会移除旧的会话和快照，但不应影响当前的工具配置。"},
    {"finding.ai.access", "早于你当前正在使用的工作集。"},
    {"finding.docker.name", "Docker 数据"},
    {"finding.docker.reason", "Docker 存储应通过受支持的流程清理，而不是直接删除。"},
    {"finding.docker.impact", "直接删除可能会损坏正在使用的镜像、容器或卷。"},
    {"finding.docker.access", "仅限引导式清理。"},
    {"finding.vm.reason", "检测到虚拟机存储。"},
    {"finding.vm.impact", "虚拟机磁盘和软件包是高价值数据，不得在专用向导之外删除。"},
    {"finding.vm.access", "默认仅分析。"},
    {"finding.vmFile.reason", "检测到虚拟机磁盘映像。"},
    {"finding.vmFile.impact", "其中可能包含完整的客户机系统或快照。"},
    {"finding.vmFile.access", "默认仅分析。"},
    {"finding.installer.reason", "下载文件夹中的大型安装包或压缩包似乎已经过时。"},
    {"finding.installer.impact", "如有需要，通常可以重新下载该安装包。"},
    {"finding.installer.access", "较旧的大型安装包。"},
    {"finding.duplicate.reason", "文件名模式表明这是一个重复副本。"},
    {"finding.duplicate.impact", "如果这些文件并非真正不同的导出版本，请保留最新的版本。"},
    {"finding.duplicate.access", "可能的重复文件。"},
    {"scan.warning.noCandidates", "在所选目标中未找到可大量释放空间的清理候选项。"},
    {"scan.warning.llmUnavailable", "内置的云端解释功能当前不可用。Orvane 保留了确定性的基于规则的解释。"},
    {"execution.moved", "已移动 {count} 个项目到隔离区，等待安全复核。"},
    {"execution.noneMoved", "没有移动任何文件。这些项目可能需要引导式清理，或者目标已不存在。"},
    {"recovery.error.notFound", "未找到恢复项目。"},
    {"recovery.error.sourceMissing", "隔离区中的源文件已不存在。"},
    {"recovery.error.alreadyRestored", "此恢复项目已经恢复过了。"},
    {"recovery.error.destinationExists", "原始目标位置已存在。"},
    {"llm.note.primary", "主模型已锁定为内置的服务提供方配置。"},
    {"llm.note.endpoint", "LLM 端点已内置于应用程序中。"},
    {"llm.note.fallback", "如果请求失败，Orvane 会保留确定性的基于规则的解释。"},
    {"update.checkReturned", "GitHub 发布检查返回了 {status}。"},
    {"update.noPublicRelease", "此仓库在 GitHub 上尚无公开发布版本。"},
};

constexpr Entry kJapanese[] = {
    {"target.downloads", "ダウンロード"},
    {"target.codexBackups", "Codex バックアップ"},
    {"target.claudeBackups", "Claude バックアップ"},
    {"target.developerProjects", "開発者プロジェクト"},
    {"target.projects", "Projects"},
    {"target.code", "Code"},
    {"target.workspace", "ワークスペース"},
    {"target.libraryCaches", "ライブラリのキャッシュ"},
    {"target.derivedData", "DerivedData"},
    {"target.dockerDesktopData", "Docker Desktop のデータ"},
    {"target.temp", "一時ファイル"},
    {"target.localAppData", "Local AppData"},
    {"target.demoWorkspace", "デモ用ワークスペース"},
    {"permissions.note.standard", "標準のユーザー領域のスキャンと、隔離による削除を利用できます。"},
    {"permissions.note.guided", "Docker や VM ストレージなどのガイド付きクリーンアップ項目は、設計上引き続き制限されます。"},
    {"permissions.note.admin", "管理者専用のクリーンアップは、明示的な確認とプラットフォームのヘルパーを必ず経由してください。"},
    {"finding.build.reason", "ビルド出力ディレクトリが、再生成できる既知のパターンに一致します。"},
    {"finding.build.impact", "今後アプリやサイトをビルドすると、このディレクトリが再生成される場合があります。"},
    {"finding.build.access", "一般的なビルド成果物です。"},
    {"finding.rust.name", "Rust target"},
    {"finding.rust.reason", "Rust のビルド出力は再ビルドできます。"},
    {"finding.rust.impact", "次回のコンパイルに時間がかかりますが、プロジェクトのソースはそのまま残ります。"},
    {"finding.rust.access", "安全に再生成できる出力です。"},
    {"finding.cache.reason", "キャッシュディレクトリが、プラットフォームまたはツールのキャッシュパターンに一致します。"},
    {"finding.cache.impact", "対象のツールがキャッシュ内容を再ダウンロードまたは再構築する場合があります。"},
    {"finding.cache.access", "キャッシュデータは通常、再取得すれば復元できます。"},
    {"finding.ai.reason", "過去の AI バックアップディレクトリが検出されました。"},
    {"finding.ai.impact", "削除すると古いセッションとスナップショットが消えますが、現在のツール設定が壊れることはないはずです。"},
    {"finding.ai.access", "現在作業中のデータより古いものです。"},
    {"finding.docker.name", "Docker データ"},
    {"finding.docker.reason", "Docker のストレージは直接削除せず、サポートされた手順で整理してください。"},
    {"finding.docker.impact", "直接削除すると、使用中のイメージ、コンテナ、ボリュームが壊れる可能性があります。"},
    {"finding.docker.access", "ガイド付きクリーンアップのみ。"},
    {"finding.vm.reason", "仮想マシンのストレージが検出されました。"},
    {"finding.vm.impact", "VM のディスクやパッケージは重要なデータであり、専用のウィザード以外で削除してはいけません。"},
    {"finding.vm.access", "既定では分析のみ。"},
    {"finding.vmFile.reason", "仮想マシンのディスクイメージが検出されました。"},
    {"finding.vmFile.impact", "ゲストシステム全体やスナップショットが含まれている可能性があります。"},
    {"finding.vmFile.access", "既定では分析のみ。"},
    {"finding.installer.reason", "ダウンロード内の大きなインストーラーまたはアーカイブが古くなっているようです。"},
    {"finding.installer.impact", "インストーラーは、必要になれば通常再ダウンロードできます。"},
    {"finding.installer.access", "古い大きなインストーラーです。"},
    {"finding.duplicate.reason", "ファイル名のパターンから、重複したコピーと思われます。"},
    {"finding.duplicate.impact", "ファイルが実際には別々のエクスポートでない場合は、最新のバージョンを残してください。"},
    {"finding.duplicate.access", "重複の可能性があります。"},
    {"scan.warning.noCandidates", "選択した対象に、効果の大きいクリーンアップ候補は見つかりませんでした。"},
    {"scan.warning.llmUnavailable", "組み込みのクラウド説明は現在利用できません。Orvane はルールに基づく確定的な説明をそのまま使用しています。"},
    {"execution.moved", "安全確認のため {count} 件を隔離へ移動しました。"},
    {"execution.noneMoved", "ファイルは移動されませんでした。項目にガイド付きクリーンアップが必要か、対象がもう存在しません。"},
    {"recovery.error.notFound", "復元項目が見つかりません。"},
    {"recovery.error.sourceMissing", "隔離されたデータがもう存在しません。"},
    {"recovery.error.alreadyRestored", "この復元項目はすでに復元されています。"},
    {"recovery.error.destinationExists", "元の保存先がすでに存在します。"},
    {"llm.note.primary", "プライマリモデルは組み込みのプロバイダー設定に固定されています。"},
    {"llm.note.endpoint", "LLM エンドポイントはアプリケーションに組み込まれています。"},
    {"llm.note.fallback", "リクエストが失敗した場合、Orvane はルールに基づく確定的な説明を維持します。"},
    {"update.checkReturned", "GitHub のリリース確認の結果は {status} でした。"},
    {"update.noPublicRelease", "このリポジトリには、GitHub で公開されたリリースがまだありません。"},
};

constexpr Entry kKorean[] = {
    {"target.downloads", "다운로드"},
    {"target.codexBackups", "Codex 백업"},
    {"target.claudeBackups", "Claude 백업"},
    {"target.developerProjects", "개발자 프로젝트"},
    {"target.projects", "Projects"},
    {"target.code", "Code"},
    {"target.workspace", "작업 공간"},
    {"target.libraryCaches", "라이브러리 캐시"},
    {"target.derivedData", "DerivedData"},
    {"target.dockerDesktopData", "Docker Desktop 데이터"},
    {"target.temp", "임시 파일"},
    {"target.localAppData", "Local AppData"},
    {"target.demoWorkspace", "데모 작업 공간"},
    {"permissions.note.standard", "표준 사용자 영역 스캔과 격리 삭제를 사용할 수 있습니다."},
    {"permissions.note.guided", "Docker 및 VM 저장소 같은 안내형 정리 항목은 설계상 계속 제한됩니다."},
    {"permissions.note.admin", "관리자 전용 정리는 명시적인 확인과 플랫폼 도우미를 거쳐서만 수행해야 합니다."},
    {"finding.build.reason", "빌드 출력 디렉터리가 알려진 재생성 가능 패턴과 일치합니다."},
    {"finding.build.impact", "이후 앱이나 사이트를 빌드할 때 이 디렉터리가 다시 생성될 수 있습니다."},
    {"finding.build.access", "일반적인 빌드 산출물입니다."},
    {"finding.rust.name", "Rust target"},
    {"finding.rust.reason", "Rust 빌드 출력은 다시 빌드할 수 있습니다."},
    {"finding.rust.impact", "다음 컴파일은 더 오래 걸리지만 프로젝트 소스는 그대로 유지됩니다."},
    {"finding.rust.access", "안전하게 다시 만들 수 있는 출력입니다."},
    {"finding.cache.reason", "캐시 디렉터리가 플랫폼 또는 도구의 캐시 패턴과 일치합니다."},
    {"finding.cache.impact", "해당 도구가 캐시된 콘텐츠를 다시 다운로드하거나 다시 만들 수 있습니다."},
    {"finding.cache.access", "캐시 데이터는 보통 다시 가져와서 복구할 수 있습니다."},
    {"finding.ai.reason", "과거 AI 백업 디렉터리가 감지되었습니다."},
    {"finding.ai.impact", "삭제하면 이전 세션과 스냅샷이 제거되지만 현재 도구 구성은 손상되지 않을 것입니다."},
    {"finding.ai.access", "현재 사용 중인 작업 세트보다 오래되었습니다."},
    {"finding.docker.name", "Docker 데이터"},
    {"finding.docker.reason", "Docker 저장소는 직접 삭제하지 말고 지원되는 절차를 통해 정리해야 합니다."},
    {"finding.docker.impact", "직접 제거하면 현재 사용 중인 이미지, 컨테이너 또는 볼륨이 손상될 수 있습니다."},
    {"finding.docker.access", "안내형 정리만 가능합니다."},
    {"finding.vm.reason", "가상 머신 저장소가 감지되었습니다."},
    {"finding.vm.impact", "VM 디스크와 패키지는 중요한 데이터이므로 전용 마법사 밖에서 삭제하면 안 됩니다."},
    {"finding.vm.access", "기본적으로 분석만 합니다."},
    {"finding.vmFile.reason", "가상 머신 디스크 이미지가 감지되었습니다."},
    {"finding.vmFile.impact", "전체 게스트 시스템이나 스냅샷이 들어 있을 수 있습니다."},
    {"finding.vmFile.access", "기본적으로 분석만 합니다."},
    {"finding.installer.reason", "다운로드 폴더의 대용량 설치 파일 또는 압축 파일이 오래된 것으로 보입니다."},
    {"finding.installer.impact", "설치 파일은 필요하면 대개 다시 다운로드할 수 있습니다."},
    {"finding.installer.access", "오래된 대용량 설치 파일입니다."},
    {"finding.duplicate.reason", "파일 이름 패턴으로 보아 중복 사본일 수 있습니다."},
    {"finding.duplicate.impact", "파일들이 실제로 서로 다른 내보내기 결과가 아니라면 최신 버전을 보관하세요."},
    {"finding.duplicate.access", "중복 가능성이 있습니다."},
    {"scan.warning.noCandidates", "선택한 대상에서 효과가 큰 정리 후보를 찾지 못했습니다."},
    {"scan.warning.llmUnavailable", "내장 클라우드 설명을 현재 사용할 수 없습니다. Orvane은 결정적인 규칙 기반 설명을 유지했습니다."},
    {"execution.moved", "안전 검토를 위해 {count}개 항목을 격리로 이동했습니다."},
    {"execution.noneMoved", "이동된 파일이 없습니다. 항목에 안내형 정리가 필요하거나 대상이 더 이상 존재하지 않습니다."},
    {"recovery.error.notFound", "복구 항목을 찾을 수 없습니다."},
    {"recovery.error.sourceMissing", "격리된 원본이 더 이상 존재하지 않습니다."},
    {"recovery.error.alreadyRestored", "이 복구 항목은 이미 복원되었습니다."},
    {"recovery.error.destinationExists", "원래 위치에 이미 항목이 있습니다."},
    {"llm.note.primary", "기본 모델은 내장 공급자 구성으로 고정되어 있습니다."},
    {"llm.note.endpoint", "LLM 엔드포인트는 애플리케이션에 내장되어 있습니다."},
    {"llm.note.fallback", "요청이 실패하면 Orvane은 결정적인 규칙 기반 설명을 유지합니다."},
    {"update.checkReturned", "GitHub 릴리스 확인 결과는 {status}였습니다."},
    {"update.noPublicRelease", "이 저장소에는 아직 공개된 GitHub 릴리스가 없습니다."},
};

constexpr Entry kArabic[] = {
    {"target.downloads", "التنزيلات"},
    {"target.codexBackups", "نسخ Codex الاحتياطية"},
    {"target.claudeBackups", "نسخ Claude الاحتياطية"},
    {"target.developerProjects", "مشاريع المطورين"},
    {"target.projects", "Projects"},
    {"target.code", "Code"},
    {"target.workspace", "مساحة العمل"},
    {"target.libraryCaches", "ذاكرات التخزين المؤقت في المكتبة"},
    {"target.derivedData", "DerivedData"},
    {"target.dockerDesktopData", "بيانات Docker Desktop"},
    {"target.temp", "الملفات المؤقتة"},
    {"target.localAppData", "Local AppData"},
    {"target.demoWorkspace", "مساحة العمل التجريبية"},
    {"permissions.note.standard", "يتوفر الفحص القياسي لمساحة المستخدم والحذف عبر العزل."},
    {"permissions.note.guided", "تظل عناصر التنظيف الموجَّه مثل Docker وتخزين الأجهزة الافتراضية مقيَّدة عن قصد."},
    {"permissions.note.admin", "يجب أن يبقى التنظيف المقتصر على المسؤول مشروطًا بتأكيد صريح وبأدوات مساعدة خاصة بالنظام."},
    {"finding.build.reason", "يطابق مجلد مخرجات البناء أنماطًا معروفة يمكن إعادة بنائها."},
    {"finding.build.impact", "قد تعيد عمليات بناء التطبيق أو الموقع لاحقًا إنشاء هذا المجلد."},
    {"finding.build.access", "ناتج بناء شائع."},
    {"finding.rust.name", "Rust target"},
    {"finding.rust.reason", "يمكن إعادة بناء مخرجات بناء Rust."},
    {"finding.rust.impact", "سيستغرق التجميع التالي وقتًا أطول، لكن ملفات المصدر للمشروع تبقى سليمة."},
    {"finding.rust.access", "مخرجات آمنة يمكن إعادة بنائها."},
    {"finding.cache.reason", "يطابق مجلد ذاكرة التخزين المؤقت أنماط التخزين المؤقت الخاصة بالنظام أو الأدوات."},
    {"finding.cache.impact", "قد تعيد الأداة المعنية تنزيل المحتوى المخزَّن مؤقتًا أو إعادة بنائه."},
    {"finding.cache.access", "يمكن عادةً استعادة بيانات ذاكرة التخزين المؤقت بجلبها من جديد."},
    {"finding.ai.reason", "تم اكتشاف مجلد نسخ احتياطية قديم لأداة ذكاء اصطناعي."},
    {"finding.ai.impact", "يؤدي حذفه إلى إزالة الجلسات واللقطات القديمة، لكن لا ينبغي أن يعطّل إعدادات الأداة الحالية."},
    {"finding.ai.access", "أقدم من مجموعة عملك النشطة."},
    {"finding.docker.name", "بيانات Docker"},
    {"finding.docker.reason", "يجب تنظيف تخزين Docker عبر الطرق المدعومة بدلًا من الحذف المباشر."},
    {"finding.docker.impact", "قد تؤدي إزالته مباشرةً إلى إتلاف الصور أو الحاويات أو وحدات التخزين المستخدمة حاليًا."},
    {"finding.docker.access", "تنظيف موجَّه فقط."},
    {"finding.vm.reason", "تم اكتشاف تخزين جهاز افتراضي."},
    {"finding.vm.impact", "أقراص الأجهزة الافتراضية وحزمها بيانات عالية القيمة ويجب ألا تُحذف خارج معالج مخصص."},
    {"finding.vm.access", "للتحليل فقط افتراضيًا."},
    {"finding.vmFile.reason", "تم اكتشاف صورة قرص لجهاز افتراضي."},
    {"finding.vmFile.impact", "قد تحتوي على أنظمة ضيف كاملة أو لقطات."},
    {"finding.vmFile.access", "للتحليل فقط افتراضيًا."},
    {"finding.installer.reason", "يبدو أن ملف التثبيت أو الأرشيف الكبير في مجلد التنزيلات قديم."},
    {"finding.installer.impact", "يمكن عادةً إعادة تنزيل ملف التثبيت عند الحاجة."},
    {"finding.installer.access", "ملف تثبيت كبير وقديم."},
    {"finding.duplicate.reason", "يشير نمط اسم الملف إلى أنه نسخة مكررة."},
    {"finding.duplicate.impact", "احتفظ بأحدث إصدار إذا لم تكن الملفات عمليات تصدير مختلفة فعلًا."},
    {"finding.duplicate.access", "تكرار محتمل."},
    {"scan.warning.noCandidates", "لم يتم العثور على عناصر تنظيف عالية المردود في الأهداف المحددة."},
    {"scan.warning.llmUnavailable", "الشرح السحابي المدمج غير متاح حاليًا. احتفظ Orvane بالشروحات الثابتة المستندة إلى القواعد."},
    {"execution.moved", "تم نقل {count} عنصرًا إلى العزل للمراجعة الآمنة."},
    {"execution.noneMoved", "لم يتم نقل أي ملفات. إما أن العناصر تتطلب تنظيفًا موجَّهًا أو أن الأهداف لم تعد موجودة."},
    {"recovery.error.notFound", "لم يتم العثور على عنصر الاستعادة."},
    {"recovery.error.sourceMissing", "مصدر العزل لم يعد موجودًا."},
    {"recovery.error.alreadyRestored", "تمت استعادة عنصر الاستعادة هذا بالفعل."},
    {"recovery.error.destinationExists", "الوجهة الأصلية موجودة بالفعل."},
    {"llm.note.primary", "النموذج الأساسي مقيَّد بإعدادات المزوِّد المدمجة."},
    {"llm.note.endpoint", "نقطة نهاية LLM مدمجة في التطبيق."},
    {"llm.note.fallback", "إذا فشل الطلب، يحتفظ Orvane بالشروحات الثابتة المستندة إلى القواعد."},
    {"update.checkReturned", "أعاد فحص إصدارات GitHub الحالة {status}."},
    {"update.noPublicRelease", "لا يوجد إصدار عام على GitHub لهذا المستودع حتى الآن."},
};

constexpr Entry kHindi[] = {
    {"target.downloads", "डाउनलोड"},
    {"target.codexBackups", "Codex बैकअप"},
    {"target.claudeBackups", "Claude बैकअप"},
    {"target.developerProjects", "डेवलपर प्रोजेक्ट"},
    {"target.projects", "Projects"},
    {"target.code", "Code"},
    {"target.workspace", "वर्कस्पेस"},
    {"target.libraryCaches", "लाइब्रेरी कैश"},
    {"target.derivedData", "DerivedData"},
    {"target.dockerDesktopData", "Docker Desktop डेटा"},
    {"target.temp", "अस्थायी फ़ाइलें"},
    {"target.localAppData", "Local AppData"},
    {"target.demoWorkspace", "डेमो वर्कस्पेस"},
    {"permissions.note.standard", "मानक यूज़र-स्पेस स्कैनिंग और क्वारंटीन डिलीट उपलब्ध हैं।"},
    {"permissions.note.guided", "Docker और VM स्टोरेज जैसे गाइडेड क्लीनअप आइटम डिज़ाइन के अनुसार सीमित रहते हैं।"},
    {"permissions.note.admin", "केवल एडमिनिस्ट्रेटर वाला क्लीनअप स्पष्ट पुष्टि और प्लेटफ़ॉर्म हेल्पर के बाद ही होना चाहिए।"},
    {"finding.build.reason", "बिल्ड आउटपुट डायरेक्टरी दोबारा बनाए जा सकने वाले ज्ञात पैटर्न से मेल खाती है।"},
    {"finding.build.impact", "आगे ऐप या साइट बिल्ड करने पर यह डायरेक्टरी फिर से बन सकती है।"},
    {"finding.build.access", "सामान्य बिल्ड आर्टिफ़ैक्ट।"},
    {"finding.rust.name", "Rust target"},
    {"finding.rust.reason", "Rust बिल्ड आउटपुट दोबारा बनाया जा सकता है।"},
    {"finding.rust.impact", "अगला कंपाइल अधिक समय लेगा, लेकिन प्रोजेक्ट का सोर्स कोड सुरक्षित रहेगा।"},
    {"finding.rust.access", "सुरक्षित, दोबारा बनाया जा सकने वाला आउटपुट।"},
    {"finding.cache.reason", "कैश डायरेक्टरी प्लेटफ़ॉर्म या टूल के कैश पैटर्न से मेल खाती है।"},
    {"finding.cache.impact", "संबंधित टूल कैश की गई सामग्री को फिर से डाउनलोड कर सकता है या दोबारा बना सकता है।"},
    {"finding.cache.access", "कैश डेटा आमतौर पर दोबारा प्राप्त करके वापस पाया जा सकता है।"},
    {"finding.ai.reason", "पुरानी AI बैकअप डायरेक्टरी मिली।"},
    {"finding.ai.impact", "इसे हटाने से पुराने सेशन और स्नैपशॉट हट जाते हैं, लेकिन मौजूदा टूल कॉन्फ़िगरेशन पर असर नहीं पड़ना चाहिए।"},
    {"finding.ai.access", "आपके सक्रिय कार्य-सेट से पुराना।"},
    {"finding.docker.name", "Docker डेटा"},
    {"finding.docker.reason", "Docker स्टोरेज को सीधे हटाने के बजाय समर्थित वर्कफ़्लो से साफ़ करना चाहिए।"},
    {"finding.docker.impact", "इसे सीधे हटाने से उपयोग में चल रही इमेज, कंटेनर या वॉल्यूम खराब हो सकते हैं।"},
    {"finding.docker.access", "केवल गाइडेड क्लीनअप।"},
    {"finding.vm.reason", "वर्चुअल मशीन स्टोरेज मिला।"},
    {"finding.vm.impact", "VM डिस्क और पैकेज महत्वपूर्ण डेटा हैं और इन्हें किसी समर्पित विज़ार्ड के बाहर नहीं हटाया जाना चाहिए।"},
    {"finding.vm.access", "डिफ़ॉल्ट रूप से केवल विश्लेषण।"},
    {"finding.vmFile.reason", "वर्चुअल मशीन डिस्क इमेज मिली।"},
    {"finding.vmFile.impact", "इसमें पूरे गेस्ट सिस्टम या स्नैपशॉट हो सकते हैं।"},
    {"finding.vmFile.access", "डिफ़ॉल्ट रूप से केवल विश्लेषण।"},
    {"finding.installer.reason", "डाउनलोड में मौजूद बड़ा इंस्टॉलर या आर्काइव पुराना लगता है।"},
    {"finding.installer.impact", "ज़रूरत पड़ने पर इंस्टॉलर आमतौर पर फिर से डाउनलोड किया जा सकता है।"},
    {"finding.installer.access", "पुराना बड़ा इंस्टॉलर।"},
    {"finding.duplicate.reason", "फ़ाइल नाम का पैटर्न डुप्लिकेट कॉपी होने का संकेत देता है।"},
    {"finding.duplicate.impact", "अगर फ़ाइलें वास्तव में अलग-अलग एक्सपोर्ट नहीं हैं, तो सबसे नया संस्करण रखें।"},
    {"finding.duplicate.access", "संभावित डुप्लिकेट।"},
    {"scan.warning.noCandidates", "चुने गए लक्ष्यों में ज़्यादा जगह खाली करने वाले क्लीनअप उम्मीदवार नहीं मिले।"},
    {"scan.warning.llmUnavailable", "बिल्ट-इन क्लाउड व्याख्या अभी उपलब्ध नहीं है। Orvane ने नियम-आधारित निश्चित व्याख्याएं बनाए रखी हैं।"},
    {"execution.moved", "सुरक्षित समीक्षा के लिए {count} आइटम क्वारंटीन में भेजे गए।"},
    {"execution.noneMoved", "कोई फ़ाइल नहीं भेजी गई। या तो आइटम के लिए गाइडेड क्लीनअप ज़रूरी है या लक्ष्य अब मौजूद नहीं हैं।"},
    {"recovery.error.notFound", "रिकवरी आइटम नहीं मिला।"},
    {"recovery.error.sourceMissing", "क्वारंटीन स्रोत अब मौजूद नहीं है।"},
    {"recovery.error.alreadyRestored", "यह रिकवरी आइटम पहले ही रीस्टोर हो चुका है।"},
    {"recovery.error.destinationExists", "मूल गंतव्य पहले से मौजूद है।"},
    {"llm.note.primary", "प्राथमिक मॉडल बिल्ट-इन प्रदाता कॉन्फ़िगरेशन पर लॉक है।"},
    {"llm.note.endpoint", "LLM एंडपॉइंट ऐप्लिकेशन में बिल्ट-इन है।"},
    {"llm.note.fallback", "अगर अनुरोध विफल होता है, तो Orvane नियम-आधारित निश्चित व्याख्याएं बनाए रखता है।"},
    {"update.checkReturned", "GitHub रिलीज़ जांच ने {status} लौटाया।"},
    {"update.noPublicRelease", "इस रिपॉज़िटरी के लिए अभी तक कोई सार्वजनिक GitHub रिलीज़ नहीं है।"},
};

struct Language {
  std::string_view code;
  std::span<const Entry> entries;
};

constexpr Language kLanguages[] = {
    {"zh-CN", kChinese}, {"ja", kJapanese}, {"ko", kKorean}, {"ar", kArabic}, {"hi", kHindi},
};

// Language codes by the two bytes that select them; "en" otherwise.
constexpr std::pair<std::string_view, std::string_view> kPrefixes[] = {
    {"zh", "zh-CN"}, {"ja", "ja"}, {"ko", "ko"}, {"ar", "ar"}, {"hi", "hi"},
};

bool same(std::string_view a, std::string_view b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size()) == 0);
}

const std::string_view* find(std::span<const Entry> table, std::string_view key) {
  for (const Entry& e : table) {
    if (same(e.key, key)) return &e.text;
  }
  return nullptr;
}

}  // namespace

std::string_view normalize_language(std::string_view tag) {
  if (tag.size() < 2) return "en";
  const std::string_view prefix = tag.substr(0, 2);
  for (const auto& [two, code] : kPrefixes) {
    if (same(two, prefix)) return code;
  }
  return "en";
}

std::string_view en(std::string_view key) {
  const std::string_view* text = find(kEnglish, key);
  return text ? *text : std::string_view{};
}

std::string_view tr(std::string_view language, std::string_view key) {
  const std::string_view code = normalize_language(language);
  for (const Language& lang : kLanguages) {
    if (!same(lang.code, code)) continue;
    if (const std::string_view* text = find(lang.entries, key)) return *text;
    break;
  }
  return en(key);
}

std::string trf(std::string_view language, std::string_view key,
                std::initializer_list<std::pair<std::string_view, std::string_view>> values) {
  std::string text(tr(language, key));
  for (const auto& [name, value] : values) {
    std::string pattern;
    pattern.reserve(name.size() + 2);
    pattern.append("{").append(name).append("}");
    std::string out;
    out.reserve(text.size());
    std::size_t from = 0;
    for (std::size_t at = text.find(pattern); at != std::string::npos;
         at = text.find(pattern, from)) {
      out.append(text, from, at - from).append(value);
      from = at + pattern.size();
    }
    out.append(text, from, std::string::npos);
    text = std::move(out);
  }
  return text;
}

}  // namespace orvane
