// The agents read chat session index entries through the reader the chat store installs (the
// program installs it at start); the tests install the same.
#include <gtest/gtest.h>

#include "chat_store/store_hooks.h"

namespace {

class StoreHooks : public ::testing::Environment {
 public:
  void SetUp() override { quillmere::chat_store::install_store_hooks(); }
};

const auto* const kStoreHooks = ::testing::AddGlobalTestEnvironment(new StoreHooks());

}  // namespace
