// The chat turns' office pills through the program's wiring: the documents the office session
// knows (a connector's stream and hello over the real bridge) are what a pill names for the model.
#include <gtest/gtest.h>

#include <thread>

#include "../office_bridge/scripted_connector.h"
#include "app/headless_app_handle.h"
#include "attachments/office_pills.h"
#include "office_bridge/bridge_server.h"
#include "office_bridge/queue.h"
#include "office_bridge/session.h"
#include "office_bridge/token.h"
#include "program/wiring.h"
#include "support/temp_dir.h"

namespace quillmere::program {
namespace {

TEST(OfficePills, TheOfficeSessionsDocumentsAreWhatAPillNames) {
  quillmere::testing::TempDataDir dir;
  quillmere::testing::TempDir xdg;
  quillmere::testing::ScopedEnv data_home{"XDG_DATA_HOME", xdg.path().string()};
  install_module_providers();
  office_bridge::reset_session_for_tests();
  office_bridge::start_server(std::make_shared<app::HeadlessAppHandle>(), 0);
  ASSERT_NE(office_bridge::server_port(), 0);
  {
    office_bridge::testing::ScriptedConnector editors(office_bridge::server_port(), *office_bridge::bridge_token(), "doc-7");
    for (int i = 0; i < 4000 && office_bridge::state().stream_count() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(editors.hello({{"doc_title", "Budget.xlsx"}, {"editor_type", "cell"}}).status, 200);
    const auto docs = attachments::office_expansion_docs();
    ASSERT_EQ(docs.size(), 1u);
    EXPECT_EQ(docs[0].title, "Budget.xlsx");
    EXPECT_EQ(docs[0].editor_type, "cell");
    EXPECT_EQ(docs[0].doc_id, "doc-7");
    EXPECT_EQ(attachments::expand_office_pills("[@budget.xlsx](qmfile://office/budget.xlsx)", docs),
              "[Reference: budget.xlsx \u2014 the open cell document, doc_id doc-7]");
  }
  office_bridge::stop_server();
  office_bridge::reset_session_for_tests();
}

}  // namespace
}  // namespace quillmere::program
