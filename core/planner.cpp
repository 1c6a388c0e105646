// One plan item per admitted finding, in report order. Under safe mode only
// findings below "cautious" are admitted. Quarantine items are preselected
// unless their finding was held back.
#include "core/planner.h"

namespace orvane {

Plan build_plan(const ScanReport& report, const AppSettings& settings) {
  Plan plan;
  for (const Finding& finding : report.findings) {
    if (settings.safeModeOnly && (finding.risk == RiskLevel::cautious || finding.risk == RiskLevel::blocked))
      continue;
    PlanItem item;
    item.id = new_uuid();
    item.findingId = finding.id;
    item.name = finding.name;
    item.path = finding.path;
    item.expectedBytes = finding.expectedBytes;
    item.entryType = finding.entryType;
    item.action = finding.action;
    item.risk = finding.risk;
    item.requiresElevation =
        finding.action == ActionKind::guided_cleanup || finding.risk == RiskLevel::blocked;
    item.recoverable = finding.action == ActionKind::quarantine;
    item.explanation = finding.reason + " " + finding.impact;
    // What is in use, looks personal or is a copy without a proven original
    // is listed but left for the user to choose.
    item.preselected = finding.action == ActionKind::quarantine && !finding.status;
    switch (finding.action) {
      case ActionKind::quarantine:
        plan.totalRecoverableBytes += finding.expectedBytes;
        if (finding.risk == RiskLevel::safe || finding.risk == RiskLevel::archive) ++plan.safeItemCount;
        break;
      case ActionKind::guided_cleanup:
        ++plan.guidedItemCount;
        break;
      case ActionKind::analyze_only:
        break;
    }
    plan.items.push_back(std::move(item));
  }
  plan.id = new_uuid();
  plan.reportId = report.scanId;
  plan.generatedAt = now_utc();
  return plan;
}

}  // namespace orvane
