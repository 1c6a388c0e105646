/*
 * Checks build_plan, which turns a ScanReport's findings into a Plan of items under the given
 * AppSettings. The helpers make a folder finding with a fresh id and the path "/x/<name>", a
 * report with a fresh scan id, and settings where only safeModeOnly is set. The tests cover an
 * empty report, the flags and counters each risk and action yields with and without safe mode, how
 * the explanation is joined, report order and fresh ids across builds, and held-back statuses that
 * stay listed but unselected.
 */
#include "core/planner.h"

#include <gtest/gtest.h>

namespace orvane {
namespace {

// Only risk, action and size vary between the table rows. The name also fixes the path, and the
// reason and impact defaults feed the expected explanation "Reason. Impact.".
Finding finding(std::string name, RiskLevel risk, ActionKind action, std::uint64_t bytes,
                std::string reason = "Reason.", std::string impact = "Impact.") {
  Finding f;
  f.id = new_uuid();
  f.name = std::move(name);
  f.path = "/x/" + f.name;
  f.risk = risk;
  f.action = action;
  f.expectedBytes = bytes;
  f.reason = std::move(reason);
  f.impact = std::move(impact);
  f.entryType = EntryType::folder;
  return f;
}

ScanReport report_of(std::vector<Finding> findings) {
  ScanReport r;
  r.scanId = new_uuid();
  r.findings = std::move(findings);
  return r;
}

AppSettings safe_mode(bool on) {
  AppSettings s;
  s.safeModeOnly = on;
  return s;
}

TEST(Planner, EmptyReportStillGivesAPlan) {
  ScanReport r = report_of({});
  Timestamp before = now_utc();
  Plan p = build_plan(r, AppSettings{});
  EXPECT_TRUE(p.items.empty());
  EXPECT_EQ(p.totalRecoverableBytes, 0u);
  EXPECT_EQ(p.safeItemCount, 0u);
  EXPECT_EQ(p.guidedItemCount, 0u);
  // 36 is the length of a UUID written as hex digits with hyphens. New ids are checked only by
  // this length.
  EXPECT_EQ(p.id.size(), 36u);
  EXPECT_EQ(p.reportId, r.scanId);
  // generatedAt is taken during the call, so it is never earlier than a timestamp read just before
  // it.
  EXPECT_GE(p.generatedAt, before);
}

// Item flags and plan counters, per finding kind and safe mode.
TEST(Planner, AdmissionFlagsAndCounters) {
  struct Row {
    const char* name;
    RiskLevel risk;
    ActionKind action;
    bool safe_mode;
    bool admitted;
    bool elevation;
    bool recoverable;
    std::uint64_t recoverable_bytes, safe_count, guided_count;
  };
  // In these rows, safe mode drops the cautious and blocked findings, and without it every finding
  // is admitted. Elevation is set for guided_cleanup, analyze_only on a blocked risk, and blocked
  // quarantine. Only quarantine items are recoverable and add bytes. Only quarantine items with
  // safe or archive risk count as safe, and only guided_cleanup counts as guided.
  const Row rows[] = {
      {"build output", RiskLevel::safe, ActionKind::quarantine, true, true, false, true, 100, 1, 0},
      {"ai backup", RiskLevel::archive, ActionKind::quarantine, true, true, false, true, 100, 1, 0},
      {"docker under safe mode", RiskLevel::cautious, ActionKind::guided_cleanup, true, false, false, false,
       0, 0, 0},
      {"vm under safe mode", RiskLevel::blocked, ActionKind::analyze_only, true, false, false, false, 0, 0,
       0},
      {"docker", RiskLevel::cautious, ActionKind::guided_cleanup, false, true, true, false, 0, 0, 1},
      {"vm", RiskLevel::blocked, ActionKind::analyze_only, false, true, true, false, 0, 0, 0},
      {"cautious quarantine", RiskLevel::cautious, ActionKind::quarantine, false, true, false, true, 100, 0,
       0},
      {"blocked quarantine", RiskLevel::blocked, ActionKind::quarantine, false, true, true, true, 100, 0, 0},
      {"safe analyze-only", RiskLevel::safe, ActionKind::analyze_only, false, true, false, false, 0, 0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ScanReport r = report_of({finding(row.name, row.risk, row.action, 100)});
    Plan p = build_plan(r, safe_mode(row.safe_mode));
    ASSERT_EQ(p.items.size(), row.admitted ? 1u : 0u);
    EXPECT_EQ(p.totalRecoverableBytes, row.recoverable_bytes);
    EXPECT_EQ(p.safeItemCount, row.safe_count);
    EXPECT_EQ(p.guidedItemCount, row.guided_count);
    if (!row.admitted) continue;
    const PlanItem& item = p.items[0];
    const Finding& f = r.findings[0];
    // The whole item is compared at once. Its own id is copied in because it is fresh. The
    // explanation is the reason, a space, then the impact. The last field, which the held-back
    // test reads as preselected, is true only for quarantine.
    EXPECT_EQ(item, (PlanItem{item.id, f.id, f.name, f.path, 100, row.action, row.risk, row.elevation,
                              row.recoverable, "Reason. Impact.", EntryType::folder,
                              row.action == ActionKind::quarantine}));
    EXPECT_EQ(item.id.size(), 36u);
    EXPECT_NE(item.id, f.id);
  }
}

// Nothing is trimmed. "Why" plus a space plus "" gives "Why ", and " Why. " plus a space plus
// "\nImpact\n" gives " Why.  \nImpact\n".
TEST(Planner, ExplanationIsReasonSpaceImpactVerbatim) {
  ScanReport r =
      report_of({finding("a", RiskLevel::safe, ActionKind::quarantine, 1, "Why", ""),
                 finding("b", RiskLevel::safe, ActionKind::quarantine, 1, " Why. ", "\nImpact\n")});
  Plan p = build_plan(r, AppSettings{});
  ASSERT_EQ(p.items.size(), 2u);
  EXPECT_EQ(p.items[0].explanation, "Why ");
  EXPECT_EQ(p.items[1].explanation, " Why.  \nImpact\n");
}

TEST(Planner, KeepsReportOrderAndMakesFreshIds) {
  ScanReport r = report_of({finding("big", RiskLevel::safe, ActionKind::quarantine, 300),
                            finding("docker", RiskLevel::cautious, ActionKind::guided_cleanup, 200),
                            finding("dup", RiskLevel::archive, ActionKind::quarantine, 200),
                            finding("vm", RiskLevel::blocked, ActionKind::analyze_only, 100)});
  // Two builds of one report keep the findings in report order, but every item id and the plan id
  // are new each time.
  Plan a = build_plan(r, safe_mode(false));
  Plan b = build_plan(r, safe_mode(false));
  ASSERT_EQ(a.items.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(a.items[i].findingId, r.findings[i].id);
    EXPECT_NE(a.items[i].id, b.items[i].id);
  }
  EXPECT_NE(a.id, b.id);
  // Only the quarantine items add bytes: 300 + 200 = 500. Big (safe) and dup (archive) make two
  // safe items, and docker makes the one guided item.
  EXPECT_EQ(a.totalRecoverableBytes, 500u);
  EXPECT_EQ(a.safeItemCount, 2u);
  EXPECT_EQ(a.guidedItemCount, 1u);
  // Default AppSettings drops the cautious and blocked findings, as safe mode does in the table
  // above, leaving big and dup in order.
  Plan safe = build_plan(r, AppSettings{});
  ASSERT_EQ(safe.items.size(), 2u);
  EXPECT_EQ(safe.items[0].name, "big");
  EXPECT_EQ(safe.items[1].name, "dup");
}

TEST(Planner, HeldBackFindingsAreListedButNotPreselected) {
  std::vector<Finding> findings;
  // One finding without a status, then the three held-back statuses. Only the first is
  // preselected.
  for (auto status : {std::optional<FindingStatus>{}, std::optional{FindingStatus::in_use},
                      std::optional{FindingStatus::personal_archive}, std::optional{FindingStatus::unverified_copy}}) {
    Finding f = finding("item", RiskLevel::archive, ActionKind::quarantine, 10);
    f.status = status;
    findings.push_back(f);
  }
  Plan p = build_plan(report_of(findings), AppSettings{});
  ASSERT_EQ(p.items.size(), 4u);
  EXPECT_EQ(p.items[0].preselected, std::optional<bool>(true));
  for (std::size_t i = 1; i < 4; ++i) {
    EXPECT_EQ(p.items[i].preselected, std::optional<bool>(false)) << i;
    EXPECT_TRUE(p.items[i].recoverable);  // the user may still choose it
  }
  // Held-back items still add their bytes: 4 × 10 = 40.
  EXPECT_EQ(p.totalRecoverableBytes, 40u);
}

}  // namespace
}  // namespace orvane
