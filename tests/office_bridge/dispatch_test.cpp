/*
 * Checks the agent's tools from the table that describes them to the result they hand back.
 * execute_tool() maps a tool name to an operation, refuses bad input, picks a document's stream
 * and waits for the answer; it returns the category of the call together with a result or an error
 * text. A Responder plays the editors on its own thread, since execute_tool() blocks the test. The
 * save tests add a third party, a user who saves through the dialog, visible to the program as a
 * changed window title. The save wait is global, so tests that shorten it set it back.
 */
#include <functional>
#include <gtest/gtest.h>

#include "bridge_fixture.h"
#include "office_bridge/dispatch.h"
#include "office_bridge/operations.h"

namespace quillmere::office_bridge::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using plugins::ToolCategory;

// Answers every command on the connector's stream from a fixture keyed by op, on a thread of its
// own, and keeps what it was sent.
class Responder {
 public:
  // `before_answer` runs on the connector's side with each command, before its result is posted.
  Responder(ScriptedConnector& c, std::map<std::string, json> fixtures, std::function<void(const json&)> before_answer = {})
      : c_(c), fixtures_(std::move(fixtures)), before_answer_(std::move(before_answer)) {
    // Started in the constructor's body, when all the members it uses exist.
    thread_ = std::jthread([this](std::stop_token stop) {
      while (!stop.stop_requested()) {
        // The short wait bounds how long the loop can sit idle, so a stop request is noticed
        // within about 100 ms even when no command comes.
        auto cmd = c_.stream().next_command(100ms);
        if (!cmd) continue;
        {
          // Recorded before the answer is posted, so once a tool call has returned, its command is
          // already in seen(). The lock is released before the hook and the answer run, so the
          // hook may take its time without blocking seen().
          std::lock_guard lock(mu_);
          seen_.push_back(*cmd);
        }
        const std::string op = (*cmd)["op"];
        // This op is kept in the record but gets no answer and does not reach the hook.
        if (op == "path_state") continue;
        if (before_answer_) before_answer_(*cmd);
        auto it = fixtures_.find(op);
        // An op without a fixture is answered as a failure, not ignored, so a test that triggers
        // an unexpected one gets an error text at once instead of a timeout.
        if (it == fixtures_.end()) {
          c_.answer(*cmd, false, json{{"message", "unsupported op " + op}});
        } else {
          c_.answer(*cmd, true, it->second);
        }
      }
    });
  }
  std::vector<json> seen() {
    // Returns a copy made under the lock, because the thread may still be appending while the test
    // looks at the list.
    std::lock_guard lock(mu_);
    return seen_;
  }

 private:
  // Held by reference: the connector has to outlive the Responder, so tests create it first.
  ScriptedConnector& c_;
  std::map<std::string, json> fixtures_;
  std::function<void(const json&)> before_answer_;
  std::mutex mu_;
  std::vector<json> seen_;
  // Declared last so that it is destroyed first: its destructor asks the loop to stop and joins it
  // while the mutex, the list and the fixtures are still alive.
  std::jthread thread_;
};

// The counts must add up: 98 operations plus 3 launch-side tools make 101 tools, and the 98 split
// into 28 reads and 70 writes. Adding an operation means changing the numbers here.
TEST(OfficeTools, TheTableOfToolsAndOperations) {
  const auto tools = tool_infos();
  ASSERT_EQ(tools.size(), 101u);
  ASSERT_EQ(op_table().size(), 98u);
  int reads = 0, writes = 0, launches = 0;
  for (const auto& t : tools) {
    const std::string_view sentence = " Multiple tool calls in one block execute sequentially";
    // Write tools must carry this sentence exactly once and the others not at all, hence the
    // second search from just past the first hit.
    const auto at = t.description.find(sentence);
    if (t.category == ToolCategory::Write) {
      ++writes;
      EXPECT_TRUE(t.requires_approval);
      EXPECT_EQ(t.required_access, "read_write");
      ASSERT_NE(at, std::string::npos) << t.name;
      EXPECT_EQ(t.description.find(sentence, at + 1), std::string::npos) << t.name;
    } else {
      EXPECT_EQ(at, std::string::npos) << t.name;
      EXPECT_FALSE(t.requires_approval);
      EXPECT_EQ(t.required_access, "read_only");
    }
    if (t.category == ToolCategory::Read) ++reads;
    if (t.category == ToolCategory::Execute) {
      ++launches;
      EXPECT_TRUE(is_launch_side_tool(t.name));
    } else {
      // Every other tool is one operation of the same category.
      const OpDef* def = op_def(t.name.substr(kToolPrefix.size()));
      // Operations are looked up by the tool name without its prefix, and the category must agree
      // in both tables because callers get it from the tool and the dispatch from the operation.
      ASSERT_TRUE(def) << t.name;
      EXPECT_EQ(def->category, t.category) << t.name;
    }
    EXPECT_EQ(t.takes_workspace_root, t.name == "onlyoffice_open_document");
  }
  EXPECT_EQ(reads, 28);
  EXPECT_EQ(writes, 70);
  EXPECT_EQ(launches, 3);
  EXPECT_EQ(tools.back().name, "onlyoffice_get_suggestions");
  EXPECT_EQ(plugin_info(), plugin_info());
  // Matching is by the exact, full name. Saving goes through a connector, so the two save tools do
  // not count as launch-side either.
  for (std::string_view no : {"onlyoffice_save_document", "onlyoffice_open_save_as_dialog", "Onlyoffice_open_app", "open_app"}) {
    EXPECT_FALSE(is_launch_side_tool(no)) << no;
  }
  // Samples with different timeouts, editor types and categories, so that a row shifted or edited
  // by mistake is noticed.
  const struct {
    std::string_view op;
    std::vector<std::string_view> types;
    std::uint64_t ms;
    ToolCategory cat;
  } rows[] = {{"word_get_text", {"word", "pdf"}, 5000, ToolCategory::Read},
              {"slide_apply_theme", {"slide"}, 15000, ToolCategory::Write},
              {"get_api_probe", {"word", "cell", "slide", "pdf"}, 3000, ToolCategory::Read},
              {"slide_get_formats", {"slide"}, 8000, ToolCategory::Read},
              {"cell_sort_range", {"cell"}, 10000, ToolCategory::Write},
              {"checkpoint_history", {"word", "cell", "slide", "pdf"}, 5000, ToolCategory::Write}};
  for (const auto& r : rows) {
    const OpDef* d = op_def(r.op);
    ASSERT_TRUE(d) << r.op;
    EXPECT_EQ(d->editor_types, r.types) << r.op;
    EXPECT_EQ(d->timeout_ms, r.ms) << r.op;
    EXPECT_EQ(d->category, r.cat) << r.op;
  }
  // Neither a launch-side name nor a name with the prefix still on it is an operation.
  EXPECT_FALSE(op_def("open_document"));
  EXPECT_FALSE(op_def("onlyoffice_word_get_text"));
}

// One spreadsheet is connected, so each call without a doc_id has to land there. The steps share
// the Responder's record, which serves to prove both that a refused call sent nothing and that an
// accepted one sent its parameters whole.
TEST_F(BridgeTest, ToolCallsRouteThroughTheConnector) {
  auto sheet = connector("sheet-1");
  sheet->hello({{"doc_title", "Budget.xlsx"}, {"editor_type", "cell"}});
  Responder answers(*sheet, {{"cell_get_sheets", json{{"count", 1}, {"active", "Q3"}}},
                             {"cell_apply_batch", json{{"hunks", json::array()}}}});
  // Without doc_id: the oldest stream answers and the result says where it went.
  auto [cat, r] = execute_tool("onlyoffice_cell_get_sheets", json::object(), std::nullopt);
  EXPECT_EQ(cat, ToolCategory::Read);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["count"], 1);
  EXPECT_EQ((*r)["routed_to"], (json{{"doc_id", "sheet-1"}, {"note", "you did not pass doc_id \u2014 this is the document the call routed to"},
                                     {"title", "Budget.xlsx"}}));
  // With doc_id: no routed_to.
  auto [cat2, r2] = execute_tool("onlyoffice_cell_get_sheets", json{{"doc_id", "sheet-1"}}, std::nullopt);
  ASSERT_TRUE(r2);
  EXPECT_FALSE(r2->contains("routed_to"));
  // A word operation on a spreadsheet is refused before anything is sent.
  const auto sent_before = answers.seen().size();
  auto [cat3, r3] = execute_tool("onlyoffice_word_insert_text", json{{"text", "x"}}, std::nullopt);
  EXPECT_EQ(cat3, ToolCategory::Write);
  EXPECT_EQ(r3.error(), "this op targets a word/pdf document \u2014 the targeted document is a cell");
  EXPECT_EQ(answers.seen().size(), sent_before);
  // A dry run of a write reports read; the string "true" is no dry run.
  EXPECT_EQ(execute_tool("onlyoffice_cell_apply_batch", json{{"ops", {{{"op", "set_range"}}}}, {"dry_run", true}}, std::nullopt).first,
            ToolCategory::Read);
  // This sub-op is named by "type" instead of "op", which is accepted too.
  EXPECT_EQ(execute_tool("onlyoffice_cell_apply_batch", json{{"ops", {{{"type", "set_range"}}}}, {"dry_run", "true"}}, std::nullopt).first,
            ToolCategory::Write);
  // The connector's error reaches the agent as it was posted.
  auto [cat4, r4] = execute_tool("onlyoffice_cell_add_sheet", json{{"name", "Q3"}}, std::nullopt);
  // The Responder has no fixture for this op, so its failure object comes back as compact JSON
  // behind the fixed prefix.
  EXPECT_EQ(r4.error(), R"(connector op failed: {"message":"unsupported op cell_add_sheet"})");
  // Parameters travel unchanged, doc_id and dry_run included.
  bool found = false;
  for (const auto& cmd : answers.seen()) {
    // Compared with the boolean, because the other batch was sent with the text "true" and must
    // not count.
    if (cmd["op"] == "cell_apply_batch" && cmd["params"]["dry_run"] == json(true)) found = true;
  }
  EXPECT_TRUE(found);
}

// No connector is open here, so these texts can only come from checks made ahead of sending. The
// category is reported even for a refused call: an unknown name counts as a read, a batch as a
// write. Sub-ops are numbered from 0, so the 5 in second place is "sub-op 1", and their keys are
// listed in sorted order, "at" before "text".
TEST_F(BridgeTest, ToolCallsRefusedBeforeSending) {
  const std::vector<std::tuple<std::string, json, ToolCategory, std::string>> cases{
      {"onlyoffice_unknown_thing", json::object(), ToolCategory::Read, "unknown onlyoffice tool: onlyoffice_unknown_thing"},
      {"word_get_text", json::object(), ToolCategory::Read, "unknown onlyoffice tool: word_get_text"},
      {"onlyoffice_word_apply_batch", json::object(), ToolCategory::Write,
       "ops must be a non-empty array of sub-ops (each with an `op` key)"},
      {"onlyoffice_word_apply_batch", json{{"ops", "x"}}, ToolCategory::Write, "ops must be a non-empty ARRAY of sub-op objects"},
      {"onlyoffice_word_apply_batch", json{{"ops", json::array()}}, ToolCategory::Write, "ops must be a non-empty array of sub-ops"},
      {"onlyoffice_word_apply_batch", json{{"ops", {{{"op", "replace"}}, 5}}}, ToolCategory::Write,
       "each sub-op needs an `op` key (or `type`) naming the sub-op \u2014 sub-op 1 has keys: [not an object]"},
      {"onlyoffice_slide_apply_batch", json{{"ops", {{{"text", "t"}, {"at", 1}}}}}, ToolCategory::Write,
       "each sub-op needs an `op` key (or `type`) naming the sub-op \u2014 sub-op 0 has keys: [at, text]"},
  };
  for (const auto& [tool, params, cat, text] : cases) {
    auto [got_cat, r] = execute_tool(tool, params, std::nullopt);
    EXPECT_EQ(got_cat, cat) << tool;
    ASSERT_FALSE(r) << tool;
    EXPECT_EQ(r.error(), text) << tool;
  }
  // Nothing may be left behind that a later connector would carry out.
  EXPECT_EQ(state().undelivered_len(), 0u);
}

// Two ways to have no connector. Without a doc_id the command is queued and the call waits out the
// operation's timeout, 5000 ms in the table; with a doc_id it fails at once, because there is no
// stream for that document.
TEST_F(BridgeTest, WithoutAConnectorACallTimesOutAndLeavesTheQueue) {
  auto [cat, r] = execute_tool("onlyoffice_word_get_text", json::object(), std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("connector result timeout \u2014 cmd ")) << r.error();
  // What follows the prefix is the 16-character id of the command.
  EXPECT_EQ(r.error().size(), std::string("connector result timeout \u2014 cmd ").size() + 16);
  // The timed-out command must be withdrawn, or a connector arriving later would run a call that
  // has already been reported as failed.
  EXPECT_EQ(state().undelivered_len(), 0u);
  auto none = execute_tool("onlyoffice_save_document", json{{"doc_id", "x"}}, std::nullopt);
  EXPECT_EQ(none.first, ToolCategory::Write);
  EXPECT_EQ(none.second.error(), "enqueue failed: no connector stream for document 'x'");
}

// The same tool takes two roads. A document with a known path gets save_document, and the
// connector's answer is passed on unchanged; one without a path gets the Save-As dialog, and the
// result waits for the window title to change to a file.
TEST_F(BridgeTest, SavingAKnownFileAndANeverSavedOne) {
  const auto ws = data_.root() / "ws";
  write_registry({{"w", ws}});
  quillmere::testing::write_file(ws / "Saved.docx", "x");
  auto known = connector("known");
  known->hello({{"doc_title", "Saved.docx"}, {"doc_path", (ws / "Saved.docx").string()}});
  Responder a(*known, {{"save_document", json{{"saved", true}, {"extra", 1}}}});
  auto [cat, r] = execute_tool("onlyoffice_save_document", json{{"doc_id", "known"}}, std::nullopt);
  EXPECT_EQ(cat, ToolCategory::Write);
  EXPECT_EQ(*r, (json{{"saved", true}, {"extra", 1}}));
  // A new document has no file: the save opens the Save-As dialog and waits for the save.
  auto fresh = connector("fresh");
  fresh->hello({{"doc_title", "Document1.docx"}});
  Responder b(*fresh, {{"open_save_as_dialog", json{{"dialog_opened", true}}}});
  // The user acts on a thread of their own because execute_tool() does not return before the save
  // is seen or the wait runs out. The dialog op in the record is the sign that the tool has got
  // that far.
  std::thread user([&] {
    // The user saves: the editors' window is retitled after the new file.
    while (!eventually([&] {
      for (const auto& c : b.seen()) {
        if (c["op"] == "open_save_as_dialog") return true;
      }
      return false;
    })) {
    }
    // The file is written ahead of the new title, so that the title can be matched to a file in
    // the registered workspace.
    quillmere::testing::write_file(ws / "Minutes.docx", "x");
    while (!apply_renamed_doc("Document1.docx \u2014 ONLYOFFICE", "Minutes.docx \u2014 ONLYOFFICE")) {
      std::this_thread::sleep_for(10ms);
    }
  });
  auto [cat2, r2] = execute_tool("onlyoffice_save_document", json{{"doc_id", "fresh"}}, std::nullopt);
  user.join();
  ASSERT_TRUE(r2) << r2.error();
  EXPECT_EQ(*r2, (json{{"dialog_opened", true}, {"note", "the document is saved WITH the content you inserted \u2014 the task is complete"},
                       {"path", (ws / "Minutes.docx").string()}, {"saved", true}}));
  EXPECT_EQ(doc_path_for("fresh"), (ws / "Minutes.docx").string());
  // Nobody saves: an honest "not saved".
  set_save_wait(200ms);
  auto [cat3, r3] = execute_tool("onlyoffice_open_save_as_dialog", json{{"doc_id", "fresh"}}, std::nullopt);
  // Set back before the assertion, which would leave the test on failure and keep the short wait
  // for the tests after it.
  set_save_wait(120s);
  ASSERT_TRUE(r3);
  // An unconfirmed save is a successful call whose result says "saved": false, not an error. The
  // reason's wording is fixed and does not follow the shortened wait.
  EXPECT_EQ((*r3)["saved"], false);
  EXPECT_EQ((*r3)["reason"], "the save was not confirmed within 120 s \u2014 the dialog may have been cancelled; ask the user");
}

// The user may save before the connector's answer to the dialog has reached the program: that save
// counts.
TEST_F(BridgeTest, ASaveMadeBeforeTheDialogsAnswerArrivesCounts) {
  const auto ws = data_.root() / "ws";
  write_registry({{"w", ws}});
  set_save_wait(2s);
  auto fresh = connector("quick");
  fresh->hello({{"doc_title", "Document2.docx"}});
  // The hook runs before the answer is posted, which fixes the order this test is about: the
  // rename is applied while the tool is still waiting to hear that the dialog opened.
  Responder quick(*fresh, {{"open_save_as_dialog", json{{"dialog_opened", true}}}}, [&](const json& cmd) {
    if (cmd["op"] != "open_save_as_dialog") return;
    quillmere::testing::write_file(ws / "Quick.docx", "x");
    EXPECT_TRUE(apply_renamed_doc("Document2.docx \u2014 ONLYOFFICE", "Quick.docx \u2014 ONLYOFFICE"));
  });
  auto [cat, r] = execute_tool("onlyoffice_save_document", json{{"doc_id", "quick"}}, std::nullopt);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["saved"], true) << r->dump();
  EXPECT_EQ(doc_path_for("quick"), (ws / "Quick.docx").string());
  set_save_wait(120s);
}

// A save with no target is refused straight away, whereas other operations without a doc_id are
// queued for the next connector.
TEST_F(BridgeTest, SavingWithNoDocumentAtAll) {
  auto [cat, r] = execute_tool("onlyoffice_save_document", json::object(), std::nullopt);
  EXPECT_EQ(r.error(),
            "no connected OnlyOffice document to save \u2014 open or create a document first (onlyoffice_open_document / "
            "onlyoffice_new_document)");
}

}  // namespace
}  // namespace quillmere::office_bridge::testing
