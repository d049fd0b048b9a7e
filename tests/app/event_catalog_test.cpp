// The event catalogue: the page's list of event names is the catalogue's, and each typed event
// sends the payload shape its entry lists.
#include "app/event_catalog.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "app/headless_app_handle.h"

namespace quillmere::app {
namespace {

// Checks the event catalogue from two sides. The names are pulled out of the page's script with a
// regular expression and compared as a set with the catalogue's, so a name found on one side only
// fails the test. Typed events are then emitted into a recording app handle, and what it recorded
// goes through payload_fits_catalog, which a table of good and bad payloads also tests directly.
// The script is read from the source tree named by QM_SOURCE_TREE.
std::set<std::string> page_event_names() {
  std::ifstream in(std::string(QM_SOURCE_TREE) + "/frontend/src/events.js");
  std::stringstream text;
  text << in.rdbuf();
  const std::string all = text.str();
  const std::size_t open = all.find("EVENTS = Object.freeze({");
  // Searched from the opening text onwards, so an earlier "});" in the script cannot end the
  // block.
  const std::size_t close = all.find("});", open);
  EXPECT_NE(open, std::string::npos);
  std::set<std::string> names;
  const std::string block = all.substr(open, close - open);
  // Takes one entry per line: a key of letters only, a name in single quotes and a closing comma.
  // An entry written otherwise, say with double quotes, is not collected and shows up as a
  // mismatch with the catalogue.
  const std::regex entry(R"(\n\s*[A-Za-z]+:\s*'([^']+)',)");
  for (auto it = std::sregex_iterator(block.begin(), block.end(), entry); it != std::sregex_iterator(); ++it)
    names.insert((*it)[1].str());
  return names;
}

TEST(EventCatalog, PageListsExactlyTheCatalogue) {
  std::set<std::string> catalogue;
  for (const EventInfo& e : event_catalog()) catalogue.insert(std::string(e.name));
  EXPECT_EQ(page_event_names(), catalogue);
}

// Emits into a fresh handle, so the single record it returns can only come from this event.
template <CatalogEvent E>
HeadlessAppHandle::Record emitted(const E& event) {
  auto handle = std::make_shared<HeadlessAppHandle>();
  emit_event(AppHandlePtr(handle), event);
  EXPECT_EQ(handle->records().size(), 1u);
  return handle->records().at(0);
}

TEST(EventCatalog, TypedEventsSendTheListedPayload) {
  const std::vector<HeadlessAppHandle::Record> sent = {
      emitted(events::CatalogUpdated{}),
      emitted(events::FileAssociationsChanged{}),
      emitted(events::RemovableVolumesChanged{}),
      emitted(events::WorkspacesChanged{}),
      emitted(events::ChatBindChanged{"s1", std::nullopt, "w0"}),
      emitted(events::ChatLabelChanged{"s1", "Trip planning"}),
      emitted(events::SettingsChanged{"editor", {{"tab", 2}}}),
      emitted(events::ChatSessionChanged{"s1", "archived", std::nullopt, true, std::nullopt}),
  };
  for (const auto& r : sent) EXPECT_TRUE(payload_fits_catalog(r.event, r.payload)) << r.event << " " << r.payload;
  // Index 4 is the ChatBindChanged event. Its empty workspace is sent as an explicit null, not
  // left out, because the key has to be present.
  EXPECT_EQ(sent[4].payload, (nlohmann::json{{"session_id", "s1"}, {"workspace_id", nullptr}, {"last_workspace_id", "w0"}}));
}

TEST(EventCatalog, PayloadShapeCheck) {
  struct Case {
    std::string_view name;
    nlohmann::json payload;
    bool fits;
  };
  // Keys must match in both directions: a missing label fails, and so does an additional key. A
  // null payload and an empty object are different shapes, and a name such as pty-output-7 fits
  // only with something after its last dash.
  const Case cases[] = {
      {"catalog://updated", nullptr, true},
      {"catalog://updated", nlohmann::json::object(), false},
      {"qm-chat-label-changed", {{"session_id", "s"}, {"label", "l"}}, true},
      {"qm-chat-label-changed", {{"session_id", "s"}}, false},
      {"qm-chat-label-changed", {{"session_id", "s"}, {"label", "l"}, {"extra", 1}}, false},
      {"qm-chat-label-changed", nullptr, false},
      {"no-such-event", nullptr, false},
      {"pty-output-7", "text", true},
      {"pty-output-7", nullptr, false},
      {"pty-output-", "text", false},
      {"pty-exit-12", {{"exit_code", nullptr}}, true},
      {"dev-servers-changed", nlohmann::json::array(), true},
      {"dev-servers-changed", nullptr, false},
      {"voice-loop", {{"stage", "speech-end"}, {"session", "s"}, {"at_ms", 32}, {"valid", true}}, true},
      {"voice-loop", {{"session", "s"}, {"at_ms", 32}}, false},
      {"voice-loop", {{"stage", "final"}, {"session", "s"}, {"words", "hi"}}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(payload_fits_catalog(c.name, c.payload), c.fits) << c.name << " " << c.payload;
  EXPECT_EQ(event_payload_keys(*find_event_info("qm-chat-bind-changed")),
            (std::vector<std::string>{"session_id", "workspace_id", "last_workspace_id"}));
}

}  // namespace
}  // namespace quillmere::app
