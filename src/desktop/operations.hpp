#pragma once
// The pure parts of the page's configuration and document operations.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "picoclaw/config_store.hpp"

namespace zelvo::desktop {

// Models.
std::string modelNameFromModelID(std::string_view id);
// The entry a template makes, or the template's error.
Result<picoclaw::ModelConfig> buildPresetModelConfig(std::string_view templateName, std::string_view modelName,
                                                     std::string_view templateModel);
bool modelRequiresAPIBase(std::string_view modelId, std::string_view provider);
// "****" and the last four characters; "" when no key is stored.
std::string maskModelAPIKey(const picoclaw::Security* security, std::string_view modelKey);
// Moves the stored keys of entries whose key changed between the lists
// (ordinals shift when an earlier entry of the same kind goes), and drops
// the keys of entries that are gone.
void renumberModelKeys(const std::vector<picoclaw::ModelConfig>& before, const std::vector<picoclaw::ModelConfig>& after,
                       std::map<std::string, picoclaw::ModelSecureConfig>& keys);

// Agents.
std::vector<std::string> normalizeStringList(const std::vector<std::string>& in);
std::string agentModelName(const picoclaw::AgentConfig& a);

// Channels.
std::string normalizeGatewayConnectHost(std::string_view host);
std::string joinHostPort(const std::string& host, int64_t port);
Result<std::string> generateSecureToken(int n);

// Documents.
Result<std::string> decodeAttachmentDataURL(std::string_view dataUrl);
// Bytes of a text attachment as UTF-8: as they are when valid, else GB18030
// when that decodes cleanly, else with U+FFFD for what is not UTF-8.
std::string attachmentText(std::string_view bytes);
bool isFinanceMarkdownFile(std::string_view name);
std::string financeDocumentTitle(std::string_view name);

}  // namespace zelvo::desktop
