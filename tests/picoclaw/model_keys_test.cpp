#include "picoclaw/model_keys.hpp"

#include <gtest/gtest.h>

namespace zelvo::picoclaw {
namespace {

ModelConfig entry(std::string name, std::string model, std::string provider = "") {
  ModelConfig m;
  m.modelName = std::move(name);
  m.model = std::move(model);
  m.provider = std::move(provider);
  return m;
}

TEST(ModelKeys, KeysCountEntriesOfTheSameWellKnownBase) {
  std::vector<ModelConfig> list = {
      entry("Kimi A", "kimi/k2"),
      entry(" brenlow-pro ", "openai/pro"),
      entry("Kimi B", "kimi/k2-turbo"),
      entry("deepseek-v4-flash", "deepseek/deepseek-chat"),
      entry("mm", "m2", " minimax "),
      entry("deepseek-v4-flash", "deepseek/deepseek-reasoner"),
      entry("plain", "no-namespace"),
  };
  const char* want[] = {"kimi:0", "brenlow-pro", "kimi:1", "deepseek-v4-flash:0", "minimax:0", "deepseek-v4-flash:1",
                        "plain"};
  for (size_t i = 0; i < list.size(); ++i) EXPECT_EQ(modelSecurityKeyAt(list, i), want[i]) << i;
  EXPECT_EQ(modelSecurityKeyAt(list, list.size()), "");
  EXPECT_EQ(modelSecurityNamespace(list[4]), "minimax");
  EXPECT_EQ(modelSecurityNamespace(list[6]), "");
  // Namespaces are case-sensitive.
  EXPECT_EQ(modelSecurityKeyAt({entry("K", "Kimi/k2")}, 0), "K");
}

}  // namespace
}  // namespace zelvo::picoclaw
