// The types dialog before a carving: every type by default, Space toggles the one under the
// cursor, A all of them, Esc or no type at all carves nothing.
#include <gtest/gtest.h>

#include <algorithm>

#include "carve/carve_format.h"
#include "carve/carve_screen.h"
#include "recovery/recovery_support.h"

namespace kv {
namespace {

TEST(CarveTypesDialog, TogglesTypesAndRefusesAnEmptyChoice) {
  const size_t all = carveFormats().size();
  struct Case {
    const char* what;
    std::initializer_list<uint16_t> keys;
    bool accepted;
    size_t chosen;  // 0: every type (no list)
  };
  const Case cases[] = {
      {"Enter at once", {keyEnter}, true, 0},
      {"the second type off", {keyDown, ' ', keyEnter}, true, all - 1},
      {"all off, then the first on", {'a', keyUp, ' ', keyEnter}, true, 1},
      {"all off", {'A', keyEnter}, false, 0},
      {"all off and on again", {'a', 'A', keyEnter}, true, 0},
      {"Esc", {' ', keyEsc}, false, 0},
  };
  for (const Case& c : cases) {
    test::ScriptedKeys keys;
    keys.add(c.keys);
    std::vector<const CarveFormat*> chosen{&carveFormats()[3]};
    EXPECT_EQ(chooseCarveTypes(chosen), c.accepted) << c.what;
    EXPECT_EQ(keys.left(), 0u) << c.what;
    if (!c.accepted) continue;
    EXPECT_EQ(chosen.size(), c.chosen) << c.what;
    if (c.chosen == all - 1) {
      EXPECT_EQ(std::find(chosen.begin(), chosen.end(), &carveFormats()[1]), chosen.end()) << c.what;
    }
    if (c.chosen == 1) {
      EXPECT_EQ(chosen[0], &carveFormats()[0]) << c.what;
    }
  }
}

}  // namespace
}  // namespace kv
