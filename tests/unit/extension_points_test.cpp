// SPDX-License-Identifier: GPL-3.0-or-later
// Each extension point is one table; what is derived from it elsewhere must
// agree with it: a line a device can have has one device row and one strip,
// a button of the row has everything its followers read.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "app/main_window.h"
#include "mixer/mixer_panel.h"
#include "platform/mixer/mixer_api.h"
#include "platform/mixer_devices/alsa_mapping.h"
#include "platform/mixer_devices/line_kinds.h"

namespace {

using mixer::MixerPanel;
using platform::mixer_devices::kLineKinds;
using platform::mixer_devices::LineKind;

int VolumeStripsOf(std::uint32_t lineType) {
  return static_cast<int>(std::count_if(
      std::begin(MixerPanel::kStrips), std::end(MixerPanel::kStrips), [&](const MixerPanel::StripRow& row) {
        return row.rule == MixerPanel::Rule::kLevel && row.lineType == lineType &&
               row.controlType == MIXERCONTROL_CONTROLTYPE_VOLUME;
      }));
}

TEST(ExtensionPoints, EveryMixerLineHasOneDeviceRowAndOneVolumeStrip) {
  const auto kindsOf = [](std::uint32_t type) {
    return std::count_if(std::begin(kLineKinds), std::end(kLineKinds),
                         [&](const LineKind& kind) { return kind.componentType == type; });
  };
  for (const LineKind& kind : kLineKinds) {
    SCOPED_TRACE(kind.simKey);
    EXPECT_EQ(kindsOf(kind.componentType), 1);
    EXPECT_EQ(VolumeStripsOf(kind.componentType), 1);
  }
  for (const MixerPanel::StripRow& row : MixerPanel::kStrips) {
    if (row.rule == MixerPanel::Rule::kGroup) continue;
    EXPECT_EQ(kindsOf(row.lineType), 1) << row.caption;
  }
}

// Each strip's controls are made from its row alone, so a row lacking a part
// its handlers read would only show when the user moved it.
TEST(ExtensionPoints, EveryStripRowHasWhatItsHandlersRead) {
  std::set<std::string> names;
  for (const app::MainWindow::RowButton& row : app::MainWindow::kRow) names.insert(row.name);
  const auto named = [&](const char* name) {
    if (name != nullptr) {
      EXPECT_TRUE(names.insert(name).second) << name << " names two controls";
    }
  };
  std::set<int> startupOrders;
  std::set<int> groupOrders;
  for (const MixerPanel::StripRow& row : MixerPanel::kStrips) {
    ASSERT_NE(row.caption, nullptr);
    SCOPED_TRACE(row.caption);
    for (const char* name : {row.frame.name, row.readout.name, row.fader.name, row.mutePair.name, row.unmute,
                             row.mute, row.link.name})
      named(name);
    EXPECT_NE(row.frame.name, nullptr);
    EXPECT_NE(row.fader.name, nullptr);
    const bool group = row.rule == MixerPanel::Rule::kGroup;
    EXPECT_EQ(row.readout.name == nullptr, group);  // every other fader rule writes its read-out
    EXPECT_EQ(row.unmute != nullptr, row.mutePair.name != nullptr);
    EXPECT_EQ(row.mute != nullptr, row.mutePair.name != nullptr);
    // A link box is the group's own or ticks its strip into the group's order.
    EXPECT_EQ(row.link.name != nullptr, group || row.groupOrder >= 0);
    // Start-up reads every control a strip shows, each once.
    EXPECT_EQ(row.startupOrder < 0, group);
    if (row.startupOrder >= 0) {
      EXPECT_TRUE(startupOrders.insert(row.startupOrder).second);
    }
    if (row.groupOrder < 0) continue;
    EXPECT_TRUE(groupOrders.insert(row.groupOrder).second);
    EXPECT_EQ(row.rule, MixerPanel::Rule::kLevel);
  }
  for (const std::set<int>* orders : {&startupOrders, &groupOrders}) {
    ASSERT_FALSE(orders->empty());
    EXPECT_EQ(*orders->begin(), 0);
    EXPECT_EQ(*orders->rbegin(), static_cast<int>(orders->size()) - 1);
  }
}

TEST(ExtensionPoints, DeviceRowsNameEachLineOnceAndTheAlsaOrderIsWhole) {
  std::set<std::string> keys;
  std::set<int> orders;
  for (const LineKind& kind : kLineKinds) {
    EXPECT_TRUE(keys.insert(std::string(kind.simKey)).second) << kind.simKey;
    EXPECT_TRUE(orders.insert(kind.alsaOrder).second) << kind.simKey;
    EXPECT_FALSE(kind.alsaElements.front().empty()) << kind.simKey;
  }
  EXPECT_EQ(*orders.begin(), 0);
  EXPECT_EQ(*orders.rbegin(), static_cast<int>(std::size(kLineKinds)) - 1);
  // The ALSA table is that order, every line in it.
  const auto& table = platform::mixer_devices::alsa::LineTable();
  ASSERT_EQ(table.size(), std::size(kLineKinds));
  EXPECT_EQ(table.front().componentType, MIXERLINE_COMPONENTTYPE_DST_SPEAKERS);
  for (const auto& line : table) EXPECT_FALSE(line.elementNames.empty()) << line.componentType;
}

TEST(ExtensionPoints, EveryRowButtonHasWhatItsFollowersRead) {
  std::set<std::string> names;
  int transport = 0;
  for (const app::MainWindow::RowButton& row : app::MainWindow::kRow) {
    ASSERT_NE(row.name, nullptr);
    SCOPED_TRACE(row.name);
    EXPECT_TRUE(names.insert(row.name).second);
    EXPECT_NE(row.caption, nullptr);
    EXPECT_NE(row.accessibleName, nullptr);
    EXPECT_NE(row.member, nullptr);
    EXPECT_NE(row.click, nullptr);
    if (row.role == app::MainWindow::Role::kTransport || row.role == app::MainWindow::Role::kTransportJump)
      ++transport;
  }
  EXPECT_EQ(transport, 7);  // Play, Pause, Stop, Rewind, Forward, Previous, Next
}

}  // namespace
