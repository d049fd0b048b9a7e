// The layer inside a process built like the desktop program: the program's libraries with GTK
// and WebKit, which bring the system's plain libsqlite3 into the process. Our connections must
// still be the encrypting engine, and the plain library must still be the plain one.
#include <dlfcn.h>
#include <link.h>

#include <sqlite3.h>

#include <gtest/gtest.h>

#include "crypto/vault.h"
#include "database/database.h"
#include "program/desktop/run.h"
#include "support/temp_dir.h"

namespace quillmere::database {
namespace {

// The file that defines `symbol` for the dynamic linker, or "" when no loaded object exports it.
std::string exporter_of(const char* symbol) {
  void* address = dlsym(RTLD_DEFAULT, symbol);
  Dl_info info{};
  if (!address || dladdr(address, &info) == 0 || !info.dli_fname) return "";
  return info.dli_fname;
}

bool loaded(std::string_view library) {
  bool found = false;
  std::pair<std::string_view, bool*> wanted(library, &found);
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        auto* wanted = static_cast<std::pair<std::string_view, bool*>*>(data);
        if (info->dlpi_name && std::string_view(info->dlpi_name).find(wanted->first) != std::string_view::npos) {
          *wanted->second = true;
        }
        return 0;
      },
      &wanted);
  return found;
}

TEST(DesktopProcess, SealedConnectionsAreTheEncryptingEngineBesideThePlainLibrary) {
  // The desktop entry is linked in, as in the program.
  volatile auto entry = &program::desktop::run;
  ASSERT_NE(entry, nullptr);
  ASSERT_TRUE(loaded("libwebkit2gtk-4.1")) << "the test process does not link what the program links";
  ASSERT_TRUE(loaded("libsqlite3")) << "WebKit no longer brings the plain library in";

  // The plain library's functions are the plain library's; our engine exports nothing.
  EXPECT_NE(exporter_of("sqlite3_open_v2").find("libsqlite3"), std::string::npos) << exporter_of("sqlite3_open_v2");
  EXPECT_EQ(exporter_of("qm_sqlite3_open_v2"), "");
  EXPECT_EQ(exporter_of("sqlite3_key"), "");
  EXPECT_STRNE(sqlite3_libversion(), "3.42.0");

  testing::TempDataDir data;
  auto vault = crypto::init_global_vault();
  std::array<std::uint8_t, crypto::kKeySize> bytes{};
  bytes[0] = 7;
  vault->unlock(crypto::MasterKey(crypto::KeyView(bytes)));
  Database db({.name = "probe", .path = data.data() / "probe.db", .sealing = Sealing::kSealed});
  auto answer = db.run([](Connection& c) -> Result<std::string> {
                    std::string seen;
                    for (const char* sql : {"SELECT sqlite_version()", "PRAGMA cipher_version"}) {
                      auto rows = c.query(sql);
                      if (!rows) return fail(rows.error());
                      if (!*rows->step()) return fail(std::string("no answer to ") + sql);
                      seen += (seen.empty() ? "" : " / ") + rows->column_text(0);
                    }
                    return seen;
                  }).get();
  vault->lock();
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, "3.42.0 / 4.5.5 community");
}

}  // namespace
}  // namespace quillmere::database
