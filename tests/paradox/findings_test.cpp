// The findings past the cap: damage still pushes out the most recent note, so notes never hide
// damage, whatever the number of findings and whatever their callers change after adding them.
// Checked against a plain model of the rule, over long random runs.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "paradox/findings.h"

namespace {

using px::Finding;
using px::FindingKind;
using px::Severity;

// The rule as the documents state it: while there is room, keep; else damage takes the place of
// the latest note, and anything else is left out.
struct Model {
  std::size_t cap;
  std::vector<std::pair<int, Severity>> kept;
  // Where the last finding went (kept.size() for none).
  std::size_t store(int id, Severity severity) {
    if (kept.size() < cap) {
      kept.emplace_back(id, severity);
      return kept.size() - 1;
    }
    if (severity == Severity::kDamage)
      for (std::size_t i = kept.size(); i-- > 0;)
        if (kept[i].second == Severity::kNote) {
          kept[i] = {id, severity};
          return i;
        }
    return kept.size();
  }
};

TEST(Findings, PastTheCapDamagePushesOutTheLatestNoteAsTheRuleSays) {
  for (const std::size_t cap : {1u, 3u, 16u, 200u}) {
    for (std::uint32_t seed = 1; seed <= 20; ++seed) {
      SCOPED_TRACE("cap " + std::to_string(cap) + ", seed " + std::to_string(seed));
      std::mt19937 random(seed);
      px::Findings findings(cap);
      Model model{cap, {}};
      const int adds = static_cast<int>(cap) * 8 + 50;
      for (int n = 0; n < adds; ++n) {
        // A note kind or a damage kind, at the kind's default severity; then, now and then, the
        // caller makes what it added the other one (as readers do for blank or expected states).
        const FindingKind kind = random() % 3 == 0 ? FindingKind::kNearBlockLimit : FindingKind::kKeyOrder;
        Finding& f = findings.add(kind, "T.DB", px::number(n), px::number(n));
        const std::size_t at = model.store(n, px::defaultSeverity(kind));
        if (random() % 4 == 0) {
          const Severity other = f.severity == Severity::kNote ? Severity::kDamage : Severity::kNote;
          f.severity = other;
          if (at < model.kept.size()) model.kept[at].second = other;
        }
        if (random() % 16 == 0) findings.list();  // the summary comes and goes in between
      }
      const std::vector<Finding>& listed = findings.list();
      ASSERT_EQ(listed.size(), model.kept.size() + (findings.dropped() > 0 ? 1 : 0));
      for (std::size_t i = 0; i < model.kept.size(); ++i) {
        EXPECT_EQ(listed[i].found.a, model.kept[i].first) << i;
        EXPECT_EQ(listed[i].severity, model.kept[i].second) << i;
      }
      EXPECT_EQ(findings.total(), static_cast<std::size_t>(adds));
    }
  }
}

}  // namespace
