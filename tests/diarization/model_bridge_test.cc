/*
 * Runs ModelBridge against a fake platform and a temporary folder tree, so no real model is
 * needed. The fixture writes scrambled model bundles, the bridge under test unscrambles them into
 * a cache folder, and the fake platform checks the text it is handed before it returns a fake
 * model. Platform and fixture share one FakeSystem, through which a test sets conditions and reads
 * back what was loaded. GPU models answer 1 and CPU models 2, so an output shows which of them
 * produced it.
 */
#include "diarization/model_bridge.h"

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/event.h"

namespace quorvelex {
namespace {

namespace fs = std::filesystem;

constexpr uint8_t kKey = 0x37;
// Only keeps a broken test from hanging: the predictions under it are meant to be in time.
constexpr std::chrono::minutes kInTime(2);
constexpr char kPlainModel[] = "program of the model";

// Whether the CPU and GPU models answer at once, or only once a test lets them.
struct Hold {
  // Atomic because the test sets it while a prediction may be reading it on another thread.
  std::atomic<bool> held = false;
  Event released;  // lets one held prediction answer
};

// A model that answers with `outputs` floats, once its `hold`, if any, lets it.
class FakeModel final : public LoadedModel {
 public:
  FakeModel(size_t outputs, float value, Hold* hold = nullptr)
      : outputs_(outputs), value_(value), hold_(hold) {}

  bool Predict(std::span<const float> input, std::vector<float>& output) override {
    if (input.size() != kModelInputSize) return false;
    // The size check comes first, so input of the wrong length is refused even while predictions
    // are held.
    if (hold_ != nullptr && hold_->held) hold_->released.Wait();
    output.assign(outputs_, value_);
    return true;
  }

 private:
  const size_t outputs_;
  const float value_;
  Hold* const hold_;
};

struct FakeSystem {
  fs::path root;
  bool has_runtime = true;
  Hold fast;
  // Applies only to the embedding model on the CPU; the other fakes keep their full output size.
  size_t cpu_outputs = kEmbeddingModelOutputs;
  std::mutex lock;
  // Being a set, it counts a folder once however many models are loaded from it.
  std::set<std::string> loaded;  // the folders that models were loaded from
  bool saw_plain_model = true;
};

class FakePlatform final : public ModelPlatform {
 public:
  explicit FakePlatform(FakeSystem& system) : system_(system) {}

  bool HasModelRuntime() const override { return system_.has_runtime; }
  fs::path ApplicationSupportFolder() const override { return system_.root / "support"; }
  std::optional<fs::path> HostBundle() const override {
    return system_.root / "Applications" / "Meeting.app";
  }
  std::optional<fs::path> HomeFolder() const override { return system_.root / "home"; }

  std::unique_ptr<LoadedModel> LoadModel(const fs::path& model, ComputeUnits units) const override {
    std::ifstream file(model / "model.mil", std::ios::binary);
    const std::string text(std::istreambuf_iterator<char>(file), {});
    // Two bridges may load at the same time on different threads, and both write to the shared
    // record below.
    std::lock_guard lock(system_.lock);
    system_.loaded.insert(model.filename().string());
    if (text != kPlainModel) {
      system_.saw_plain_model = false;
      return nullptr;
    }
    // Relies on the unscrambled copy's folder name still beginning with the shipped model's name.
    const bool osd = model.filename().string().starts_with("osd");
    const size_t outputs = osd ? kOsdModelOutputs : system_.cpu_outputs;
    if (units == ComputeUnits::kCpuAndGpu) {
      return std::make_unique<FakeModel>(osd ? kOsdModelOutputs : kEmbeddingModelOutputs, 1.0f,
                                         &system_.fast);
    }
    return std::make_unique<FakeModel>(outputs, 2.0f);
  }

 private:
  FakeSystem& system_;
};

class ModelBridgeTest : public testing::Test {
 protected:
  ModelBridgeTest() {
    std::string pattern = fs::temp_directory_path() / "quorvelex-models-XXXXXX";
    // mkdtemp overwrites the X characters in place, hence the writable string. Each test gets a
    // root of its own.
    system_.root = mkdtemp(pattern.data());
  }
  ~ModelBridgeTest() override { fs::remove_all(system_.root); }

  // A bundle beside the host application, or in the user's plug-in folder.
  void ShipBundle(bool beside_host, bool with_osd = true) {
    const fs::path bundle = beside_host
                                ? system_.root / "Applications" / "quorvelex.bundle"
                                : system_.root /
                                      "home/Library/Application Support/Parlonet/Plugins/Frameworks"
                                      "/quorvelex.bundle";
    for (const char* model : {"embedding_model", "osd_model"}) {
      if (!with_osd && std::string(model) == "osd_model") continue;
      const fs::path folder = bundle / "Contents/Resources" / (std::string(model) + ".mlmodelc");
      fs::create_directories(folder);
      std::string scrambled = kPlainModel;
      // XOR with the same key restores the text. Only model.mil is scrambled; weights.bin is
      // written as it is.
      for (char& byte : scrambled) byte = static_cast<char>(static_cast<uint8_t>(byte) ^ kKey);
      std::ofstream(folder / "model.mil", std::ios::binary) << scrambled;
      std::ofstream(folder / "weights.bin") << "weights";
    }
  }

  // Each bridge gets a new platform object over the same system_, so a later change to system_
  // also reaches bridges that are already loaded.
  ModelBridge Bridge(std::chrono::milliseconds limit = std::chrono::milliseconds(500)) {
    return ModelBridge(std::make_unique<FakePlatform>(system_), kKey, limit);
  }

  // Must match the path the bridge builds: the check that this folder is absent would pass for any
  // wrong path.
  fs::path Cache() const { return system_.root / "support/Meeting/data/SpeakerDiarization"; }

  FakeSystem system_;
};

const auto kNoStop = [] { return false; };

TEST_F(ModelBridgeTest, WithoutARuntimeTouchesNoFile) {
  system_.has_runtime = false;
  // The bundle is there to be found, so the missing runtime alone has to stop the load.
  ShipBundle(true);
  ModelBridge bridge = Bridge();
  EXPECT_EQ(bridge.Load(kNoStop).status, CoreMLStatus::OsTooOld);
  EXPECT_FALSE(fs::exists(Cache()));
  EXPECT_FALSE(bridge.embedding_ready() || bridge.osd_ready());

  // The system's own platform on this machine has none.
  ModelBridge system_bridge;
  EXPECT_EQ(system_bridge.Load(kNoStop).status, CoreMLStatus::OsTooOld);
}

TEST_F(ModelBridgeTest, LoadsBothModelsThroughUnscrambledCopiesThatItRemoves) {
  for (const bool beside_host : {true, false}) {
    // Clears both places so that each pass has one bundle only; otherwise the second pass could
    // still find the one beside the host.
    fs::remove_all(system_.root / "Applications");
    fs::remove_all(system_.root / "home");
    ShipBundle(beside_host);
    ModelBridge bridge = Bridge();
    EXPECT_EQ(bridge.Load(kNoStop).status, CoreMLStatus::Ready);
    EXPECT_TRUE(system_.saw_plain_model);
    EXPECT_TRUE(bridge.embedding_ready() && bridge.osd_ready());
    // The cache folder itself stays, since is_empty throws on a missing path; only the copies in
    // it are gone.
    EXPECT_TRUE(fs::is_empty(Cache()));
    // The record grows over both passes: two folders after the first, four after the second, so
    // each load uses new folder names.
    ASSERT_EQ(system_.loaded.size(), 2u * (beside_host ? 1 : 2));
  }
  // The shipped files stay scrambled.
  std::ifstream shipped(system_.root /
                        "home/Library/Application Support/Parlonet/Plugins/"
                        "Frameworks/quorvelex.bundle/Contents/Resources/"
                        "osd_model.mlmodelc/model.mil");
  EXPECT_NE(std::string(std::istreambuf_iterator<char>(shipped), {}), kPlainModel);
}

TEST_F(ModelBridgeTest, ReportsTheFirstStepThatFailed) {
  ModelBridge nothing = Bridge();
  EXPECT_EQ(nothing.Load(kNoStop).status, CoreMLStatus::EmbeddingModelUnavailable);

  ShipBundle(true, false);
  ModelBridge embedding_only = Bridge();
  EXPECT_EQ(embedding_only.Load(kNoStop).status, CoreMLStatus::OsdModelUnavailable);
  EXPECT_TRUE(embedding_only.embedding_ready());
  EXPECT_FALSE(embedding_only.osd_ready());
  // A failed load can still leave the embedding model usable, so the ready flags matter as well as
  // the status.
  EXPECT_TRUE(embedding_only.PredictEmbedding(std::vector<float>(kModelInputSize)).has_value());
  EXPECT_FALSE(embedding_only.PredictOverlap(std::vector<float>(kModelInputSize)).has_value());

  // One flipped key bit spoils every byte: the leading p comes out as q. The platform then returns
  // no model.
  ModelBridge wrong_key(std::make_unique<FakePlatform>(system_), kKey ^ 1);
  EXPECT_EQ(wrong_key.Load(kNoStop).status, CoreMLStatus::EmbeddingModelLoad);

  // An empty answer fails the test prediction. The overlap model is missing too, but the embedding
  // step comes first and decides the status.
  system_.cpu_outputs = 0;
  ModelBridge silent = Bridge();
  EXPECT_EQ(silent.Load(kNoStop).status, CoreMLStatus::EmbeddingTestPrediction);
}

TEST_F(ModelBridgeTest, AStopEndsTheLoadAsASuccessWithNothingReady) {
  ShipBundle(true);
  ModelBridge bridge = Bridge();
  // Ready here does not mean that a model can be used; a caller has to ask the ready flags.
  EXPECT_EQ(bridge.Load([] { return true; }).status, CoreMLStatus::Ready);
  EXPECT_FALSE(bridge.embedding_ready() || bridge.osd_ready());
}

TEST_F(ModelBridgeTest, ALatePredictionFallsBackToTheCpuModel) {
  ShipBundle(true);
  // The generous limit keeps a slow machine from turning this GPU answer into a CPU one.
  ModelBridge bridge = Bridge(kInTime);
  ASSERT_EQ(bridge.Load(kNoStop).status, CoreMLStatus::Ready);
  std::vector<float> input(kModelInputSize);
  EXPECT_THAT(*bridge.PredictOverlap(input), testing::ElementsAre(1.0f, 1.0f));

  ModelBridge slow = Bridge(std::chrono::milliseconds(20));
  ASSERT_EQ(slow.Load(kNoStop).status, CoreMLStatus::Ready);
  // Set only after the load, so that no prediction made while loading can block on it.
  system_.fast.held = true;
  const std::optional<std::vector<float>> output = slow.PredictEmbedding(input);
  input.assign(kModelInputSize, 5.0f);  // the late job has its own copy
  ASSERT_TRUE(output);
  EXPECT_EQ(output->size(), size_t{kEmbeddingModelOutputs});
  EXPECT_EQ(output->front(), 2.0f);
  // While the late job runs, the next prediction goes to the CPU model at once.
  EXPECT_EQ(slow.PredictEmbedding(input)->front(), 2.0f);
  // The late job is still held here, so Release has to return without waiting for it.
  slow.Release();
  EXPECT_FALSE(slow.PredictEmbedding(input));
  // Lets the late job finish; it is waiting on an Event that belongs to the fixture.
  system_.fast.released.Set();
}

TEST_F(ModelBridgeTest, ShortOutputsAreRefused) {
  ShipBundle(true);
  // Ten values are enough to pass the load's test prediction, but not to be returned as an
  // embedding. Holding the GPU model forces the fallback to this short output.
  system_.cpu_outputs = 10;
  ModelBridge bridge = Bridge(std::chrono::milliseconds(10));
  ASSERT_EQ(bridge.Load(kNoStop).status, CoreMLStatus::Ready);
  system_.fast.held = true;
  EXPECT_FALSE(bridge.PredictEmbedding(std::vector<float>(kModelInputSize)));
  system_.fast.released.Set();
}

TEST_F(ModelBridgeTest, LoadsOnTwoThreadsUseTheirOwnCopies) {
  ShipBundle(true);
  std::thread other([&] { EXPECT_EQ(Bridge().Load(kNoStop).status, CoreMLStatus::Ready); });
  EXPECT_EQ(Bridge().Load(kNoStop).status, CoreMLStatus::Ready);
  other.join();
  // Two loads of two models give four distinct folders. With shared copies there would be fewer,
  // and one load could remove files the other still reads.
  EXPECT_EQ(system_.loaded.size(), 4u);
}

}  // namespace
}  // namespace quorvelex
