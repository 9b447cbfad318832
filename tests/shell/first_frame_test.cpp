#include <gtest/gtest.h>

#include "first_frame.h"
#include "page_assets.h"

namespace glimmerly {
namespace {

AppStatus status_with(AgentState state, std::size_t sessions) {
    AppStatus status;
    status.state = state;
    status.message = "Claude Code 正在工作";
    status.sessions.resize(sessions);
    return status;
}

TEST(FirstFrame, TheStateItsLampsAndTheSessionCountAsThePageNamesThem) {
    struct Case {
        AgentState state;
        std::size_t sessions;
        std::string label;
        LightFrame lamps;
        std::string sessions_label;
    };
    // The default animations: idle cycles (its first frame), working pulses (lit).
    const Case cases[] = {
        {AgentState::idle, 0, "空闲", kRedOnly, "没有会话"},
        {AgentState::working, 1, "工作中", kRedOnly, "1 个会话"},
        {AgentState::waiting, 3, "等待", kYellowOnly, "3 个会话"},
        {AgentState::completed, 2, "已完成", kGreenOnly, "2 个会话"},
        {AgentState::offline, 0, "离线", kYellowOnly, "没有会话"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const FirstFrame frame = first_frame_of(status_with(c.state, c.sessions));
        EXPECT_EQ(frame.state_label, c.label);
        EXPECT_EQ(frame.lamps, c.lamps);
        EXPECT_EQ(frame.live_sessions, c.sessions);
        EXPECT_EQ(frame.sessions_label, c.sessions_label);
        EXPECT_EQ(frame.message, "Claude Code 正在工作");
    }
}

TEST(FirstFrame, ColoursComeFromThePagesStyleSheet) {
    const FirstFrameColours& colours = first_frame_colours();
    EXPECT_EQ(colours.background, page_background_colour());
    for (const std::string* value : {&colours.panel, &colours.top_bar, &colours.text, &colours.lamp_red}) {
        ASSERT_EQ(value->size(), 7u) << *value;
        EXPECT_EQ(value->front(), '#');
    }
}

}  // namespace
}  // namespace glimmerly
