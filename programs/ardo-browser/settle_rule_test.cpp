/*
 * Drives the settle rule with made-up times, so no test has to wait. Most cases start from
 * Typed(), a visible box placed at time 0 with unsettled text, then apply one event and look at
 * settled() or at the answer of Placed().
 */
#include "programs/ardo-browser/settle_rule.h"

#include <gtest/gtest.h>

namespace ardo::browser {
namespace {

// Taken from the rule itself, so the limits tested below move with it.
constexpr int64_t kSecond = SettleRule::kSteadyUs;
constexpr BoxPlace kPlace{true, 10, 20, 200, 24};

// A box placed at t = 0, typed into.
SettleRule Typed() {
  SettleRule rule;
  rule.Placed(kPlace, 0);
  rule.TextChanged();
  return rule;
}

TEST(SettleRule, ReturnOrLeavingASteadyBoxSettles) {
  SettleRule fresh;
  EXPECT_TRUE(fresh.settled()) << "nothing typed: the empty text is the page's";

  SettleRule on_return = Typed();
  EXPECT_FALSE(on_return.settled());
  on_return.ReturnPressed();
  EXPECT_TRUE(on_return.settled());

  SettleRule left = Typed();
  left.UserLeft(kSecond);
  EXPECT_TRUE(left.settled());
  left.TextChanged();
  EXPECT_FALSE(left.settled()) << "more typing unsettles it";
}

TEST(SettleRule, LeavingSettlesNothingWhenTheBoxWasNotSteadyOrTheKeyboardWasParked) {
  SettleRule too_soon = Typed();
  // One microsecond short of the required time; the test above leaves at exactly kSecond and
  // settles.
  too_soon.UserLeft(kSecond - 1);
  EXPECT_FALSE(too_soon.settled());

  // Grown (not cleared) a moment ago: not yet at its place for a second.
  SettleRule grown = Typed();
  EXPECT_FALSE(grown.Placed({true, 10, 20, 240, 24}, 5 * kSecond));
  // Growing at 5 s restarted the clock: leaving at 5.5 s is half a second too early, while 6 s is
  // just enough.
  grown.UserLeft(5 * kSecond + kSecond / 2);
  EXPECT_FALSE(grown.settled());
  grown.UserLeft(6 * kSecond);
  EXPECT_TRUE(grown.settled());

  SettleRule parked = Typed();
  parked.KeyboardParked();
  // The box has been steady for five seconds, so parking alone is what keeps the text unsettled.
  parked.UserLeft(5 * kSecond);
  EXPECT_FALSE(parked.settled());
  parked.ReturnPressed();
  EXPECT_TRUE(parked.settled()) << "Return in the box always settles";
}

TEST(SettleRule, UnsettledTextIsClearedWhenTheBoxGoesMovesOrShrinks) {
  struct Case {
    const char* what;
    BoxPlace place;
    bool cleared;
  };
  // Each place differs from kPlace in one respect, except for the hidden one and the last, which
  // is identical.
  const Case cases[] = {
      {"hidden", {false, 0, 0, 0, 0}, true},
      {"moved", {true, 11, 20, 200, 24}, true},
      {"scrolled", {true, 10, -80, 200, 24}, true},
      {"narrower", {true, 10, 20, 199, 24}, true},
      {"lower", {true, 10, 20, 200, 23}, true},
      {"wider", {true, 10, 20, 260, 24}, false},
      {"the same place", kPlace, false},
  };
  for (const auto& c : cases) {
    SettleRule unsettled = Typed();
    // Every place is tried twice, with unsettled and with settled text; only the first may ask for
    // clearing.
    EXPECT_EQ(unsettled.Placed(c.place, 2 * kSecond), c.cleared) << c.what;
    SettleRule settled = Typed();
    settled.ReturnPressed();
    EXPECT_FALSE(settled.Placed(c.place, 2 * kSecond)) << c.what << ": settled text stays";
  }
  // Once emptied, the text is settled: the empty text's results only.
  SettleRule emptied = Typed();
  // Placed() asks for the clearing but does not settle anything itself; TextEmptied() does.
  ASSERT_TRUE(emptied.Placed({false, 0, 0, 0, 0}, kSecond));
  emptied.TextEmptied();
  EXPECT_TRUE(emptied.settled());
}

}  // namespace
}  // namespace ardo::browser
