/*
 * Supplies a ModelPlatform that derives folders from the HOME variable and refuses each model
 * load, so callers must handle a null model and an empty folder path.
 */
#include "diarization/model_platform.h"

#include <cstdlib>

namespace quorvelex {
namespace {

// A system without a runtime for compiled models: the CPU networks do all the work.
class NoModelRuntime final : public ModelPlatform {
 public:
  bool HasModelRuntime() const override { return false; }

  std::filesystem::path ApplicationSupportFolder() const override {
    // With HOME set to /home/user this gives /home/user/.local/share; without a home folder the
    // path is empty.
    if (const std::optional<std::filesystem::path> home = HomeFolder()) {
      return *home / ".local" / "share";
    }
    return {};
  }

  std::optional<std::filesystem::path> HostBundle() const override { return std::nullopt; }

  std::optional<std::filesystem::path> HomeFolder() const override {
    const char* home = std::getenv("HOME");
    // An empty HOME counts as unset, or the folder above would become a relative path.
    if (home == nullptr || *home == '\0') return std::nullopt;
    return std::filesystem::path(home);
  }

  std::unique_ptr<LoadedModel> LoadModel(const std::filesystem::path& /*model*/,
                                         ComputeUnits /*units*/) const override {
    return nullptr;
  }
};

}  // namespace

std::unique_ptr<ModelPlatform> CreateSystemModelPlatform() {
  return std::make_unique<NoModelRuntime>();
}

}  // namespace quorvelex
