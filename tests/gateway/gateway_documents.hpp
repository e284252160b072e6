#pragma once
// The gateway's documents for end-to-end tests: a mock model on modelPort,
// the pico channel on gatewayPort (token "tok-e2e", API key "sk-test");
// tools, when given, is the JSON object of the "tools" member.

#include <filesystem>
#include <string>

#include "support/temp_dir.hpp"

namespace zelvo::test {

inline void writeGatewayDocuments(const std::string& root, int gatewayPort, int modelPort,
                                  const std::string& tools = {}, const std::string& model = "openai/mock-model") {
  std::filesystem::create_directories(root);
  writeText(root + "/picoclaw.json",
            R"({"version":3,"agents":{"defaults":{"model_name":"mock"}},)"
            R"("model_list":[{"model_name":"mock","model":")" + model + R"(","api_base":"http://127.0.0.1:)" +
                std::to_string(modelPort) +
                R"(/v1"}],"channel_list":{"pico":{"enabled":true,"type":"pico"}},)" +
                (tools.empty() ? std::string() : R"("tools":)" + tools + ",") +
                R"("gateway":{"host":"127.0.0.1","port":)" +
                std::to_string(gatewayPort) + R"(,"log_level":"info"}})");
  writeText(root + "/.security.yml",
            "channel_list:\n  pico:\n    settings:\n      token: tok-e2e\nmodel_list:\n  mock:\n    api_keys:\n"
            "      - sk-test\n");
}

}  // namespace zelvo::test
