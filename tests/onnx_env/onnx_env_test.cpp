/*
 * Drives the process-wide ONNX Runtime environment through its C API, and checks the small tensor
 * type beside it. The environment test first makes a start fail, then obtains the shared
 * environment, generates two scaling models with a script and runs them from eight threads. Equal
 * environment pointers show that the threads share one instance, and the outputs show that their
 * sessions do not mix. The tensor test pins down shapes, memory layout and length masks.
 */
#include "onnx_env/onnx_env.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <onnxruntime_c_api.h>

#include <cstdlib>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

namespace quillmere::onnx_env {
namespace {

using ::testing::ElementsAre;
using ::testing::StartsWith;

// A null status is the API's success and gives an empty string. The message belongs to the status,
// so it is copied before the release.
std::string take_error(const OrtApi* api, OrtStatus* status) {
  if (!status) return {};
  std::string text = api->GetErrorMessage(status);
  api->ReleaseStatus(status);
  return text;
}

// Builds a session of the model in the shared environment and runs x = [1, 2, 3] through it.
std::vector<float> run_scale(const std::filesystem::path& model) {
  // Failures give an empty vector, which the caller's comparison then rejects. The checks are
  // EXPECT because ASSERT cannot be used in a function that returns a value.
  auto rt = shared();
  if (!rt) return {};
  const OrtApi* api = rt->api;
  OrtSessionOptions* options = nullptr;
  EXPECT_EQ(take_error(api, api->CreateSessionOptions(&options)), "");
  OrtSession* session = nullptr;
  EXPECT_EQ(take_error(api, api->CreateSession(rt->env, model.c_str(), options, &session)), "");
  // The session keeps what it needs from the options, so they can go at once, whether or not it
  // was created.
  api->ReleaseSessionOptions(options);
  if (!session) return {};
  OrtMemoryInfo* memory = nullptr;
  EXPECT_EQ(take_error(api, api->CreateCpuMemoryInfo(OrtArenaAllocator, OrtMemTypeDefault, &memory)), "");
  float x[3] = {1, 2, 3};
  const std::int64_t shape[2] = {1, 3};
  OrtValue* input = nullptr;
  // The tensor wraps x without copying it, so the array must stay alive until the run is over.
  EXPECT_EQ(take_error(api, api->CreateTensorWithDataAsOrtValue(memory, x, sizeof x, shape, 2, ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, &input)), "");
  const char* in_names[1] = {"x"};
  const char* out_names[1] = {"y"};
  OrtValue* output = nullptr;
  EXPECT_EQ(take_error(api, api->Run(session, nullptr, in_names, &input, 1, out_names, 1, &output)), "");
  std::vector<float> y;
  float* data = nullptr;
  // The pointer leads into the output tensor, so the three values are copied out before that
  // tensor is released.
  if (output && take_error(api, api->GetTensorMutableData(output, reinterpret_cast<void**>(&data))).empty()) y.assign(data, data + 3);
  api->ReleaseValue(output);
  api->ReleaseValue(input);
  api->ReleaseMemoryInfo(memory);
  api->ReleaseSession(session);
  return y;
}

// One test owns the process's environment from its empty start, so the order is the test's.
TEST(OnnxEnv, AFailedStartKeepsNothingThenOneEnvironmentServesEveryThread) {
  // A failed start must not be remembered, or the shared() call after it would fail too.
  const char* missing[] = {"/nonexistent/libonnxruntime.so.1"};
  auto failed = shared_from(missing);
  ASSERT_FALSE(failed);
  EXPECT_THAT(failed.error(), StartsWith("ONNX Runtime library not found: "));

  auto first = shared();
  ASSERT_TRUE(first) << first.error();
  // Made now, it is the one every later call gets, whatever library it names.
  auto again = shared_from(missing);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->env, first->env);

  quillmere::testing::TempDir dir;
  for (auto [name, factor] : {std::pair{"double.onnx", "2"}, std::pair{"triple.onnx", "3"}}) {
    const std::string cmd = std::string("/usr/bin/python3 ") + QM_SCALE_MODEL_SCRIPT + " " + (dir.path() / name).string() + " " + factor;
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  }
  // Both result vectors are sized up front, and each thread writes only at its own index.
  std::vector<OrtEnv*> envs(8);
  std::vector<std::vector<float>> outputs(8);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    // The index is captured by value, since the loop changes i while the threads run.
    threads.emplace_back([&, i] {
      auto rt = shared();
      envs[i] = rt ? rt->env : nullptr;
      outputs[i] = run_scale(dir.path() / (i % 2 ? "triple.onnx" : "double.onnx"));
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(envs[i], first->env) << i;
    if (i % 2) EXPECT_THAT(outputs[i], ElementsAre(3, 6, 9)) << i;
    else EXPECT_THAT(outputs[i], ElementsAre(2, 4, 6)) << i;
  }
}

TEST(F32Tensor, ZerosAndMasks) {
  // A length beyond the maximum is cut to it: 7 fills all five places of the second row, while 3
  // leaves two zeros in the first.
  auto mask = length_to_mask(std::vector<std::size_t>{3, 7}, 5);
  EXPECT_THAT(mask.shape, ElementsAre(2, 1, 5));
  EXPECT_THAT(mask.data, ElementsAre(1, 1, 1, 0, 0, 1, 1, 1, 1, 1));

  auto none = length_to_mask(std::vector<std::size_t>{}, 4);
  EXPECT_THAT(none.shape, ElementsAre(0, 1, 4));
  EXPECT_TRUE(none.data.empty());
  EXPECT_THAT(length_to_mask(std::vector<std::size_t>{0, 2}, 3).data, ElementsAre(0, 0, 0, 1, 1, 0));

  // A zero in any one dimension leaves no data.
  for (auto dims : {std::array<std::size_t, 3>{0, 2, 3}, {2, 0, 3}, {2, 3, 0}}) {
    auto t = F32Tensor::zeros(dims[0], dims[1], dims[2]);
    EXPECT_TRUE(t.data.empty());
  }
  auto t = F32Tensor::zeros(2, 3, 4);
  ASSERT_EQ(t.data.size(), 24u);
  t.set(1, 2, 3, 7.5f);
  t.set(0, 1, 0, -1.0f);
  // The layout is row-major: (1, 2, 3) in shape 2×3×4 lands at (1·3 + 2)·4 + 3 = 23, and (0, 1, 0)
  // at 4.
  EXPECT_EQ(t.data[23], 7.5f);
  EXPECT_EQ(t.data[4], -1.0f);
  EXPECT_EQ(t.get(1, 2, 3), 7.5f);
  EXPECT_EQ(t.get(0, 0, 0), 0.0f);
}

}  // namespace
}  // namespace quillmere::onnx_env
