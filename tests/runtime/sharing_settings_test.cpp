// The sharing setting: the switch's value, the [Sharing] section and what cannot be used.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/sharing_settings.h"
#include "runtime/switches.h"

namespace tolveca {
namespace {

TEST(SharingSettings, TheSwitchTurnsItOnAndTheSectionGivesTheRecoveryWait) {
  struct Case {
    const char* value;  // null: not set
    std::vector<std::string> ini;
    bool shared;
    int32_t seconds;
    std::vector<std::string> problems;
  } cases[] = {
      {nullptr, {}, false, 5, {}},
      {"ON", {}, true, 5, {}},
      {"1", {}, true, 5, {}},
      {"off", {}, false, 5, {}},
      {"maybe", {}, false, 5, {"SHARING=maybe: not ON or OFF"}},
      {"on", {"[Sharing]", "Sharing=on", "RecoveryWait = 12"}, true, 12, {}},
      {"on", {"[Invoicing]", "RecoveryWait=12"}, true, 5, {}},  // another section's line
      {"on",
       {"[sharing]", "RecoveryWait=0", "RecoveryWait=abc", "Wait=3", "oops", "; RecoveryWait=9"},
       true,
       5,
       {"RecoveryWait=0: not a number of seconds from 1 to 3600",
        "RecoveryWait=abc: not a number of seconds from 1 to 3600", "Wait=3: no such setting in [Sharing]",
        "oops: not a setting (Name=value)"}},
  };
  for (const Case& c : cases) {
    std::string value = c.value != nullptr ? c.value : "";
    SharingSettings s = parse_sharing_settings(c.value != nullptr ? &value : nullptr, c.ini);
    EXPECT_EQ(s.shared, c.shared) << (c.value ? c.value : "(none)");
    EXPECT_EQ(s.recovery_seconds, c.seconds);
    EXPECT_EQ(s.problems, c.problems);
  }
  SharingSettings s;
  s.recovery_seconds = 5;
  EXPECT_EQ(s.recovery_wait_units(), 46);  // 5 s of 18.2 ticks, two ticks a unit, rounded up
}

// The line in the INI file is the switch: the command line wins over it, the environment loses.
TEST(SharingSettings, TheIniLineIsTheSwitch) {
  Switches sw;
  sw.environment = [](const std::string& name) {
    return name == "SHARING" ? std::optional<std::string>("OFF") : std::nullopt;
  };
  sw.ini = {"[Sharing]", "Sharing=on"};
  EXPECT_EQ(sw.lookup(kSharingSwitch), "on");
  const char* argv[] = {"tolveca", "SHARING=OFF"};
  sw.set_command_args(2, argv);
  EXPECT_EQ(sw.lookup(kSharingSwitch), "OFF");
}

}  // namespace
}  // namespace tolveca
