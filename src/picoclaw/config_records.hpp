/*
 * Describes the gateway's settings as a tree of plain structs with Config at the root and small
 * leaf records at the ends. Each struct pairs its data members with a constexpr tuple that ties a
 * JSON key to a pointer to the member, so generic code can visit a record's fields without naming
 * them. Leaves are declared before the records that hold them, because std::optional needs a
 * complete type. The structs hold values only: they check no ranges, tie no fields together and
 * share no mutable state. Adding a setting therefore takes two edits, the member and its entry in
 * the tuple.
 */
#pragma once
// The gateway configuration document (picoclaw.json): its records, each
// declared once with its JSON keys, order and omission rules. Records and
// lists that are always written are optional: absent ones are written as null.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/json_record.hpp"

namespace zelvo::picoclaw {

// Held as an optional by AgentDefaults, where the whole record is left out when absent. Once
// present, its three keys are all written, even at their defaults:
// {"enabled":false,"light_model":"","threshold":0}.
struct RoutingConfig {
  // The scalars in these records carry initializers because a bool or number without one would be
  // indeterminate in a default-constructed struct. Strings, containers and optionals start empty
  // by themselves.
  bool enabled = false;
  std::string lightModel;
  // A double with no bounds enforced here, so whoever reads it has to decide what values outside
  // the expected range mean.
  double threshold = 0;
  // The record's name as a compile-time constant, available without an instance. It repeats the
  // struct's name by hand in each record, so renaming a struct means changing this string too.
  static constexpr std::string_view kJsonName = "RoutingConfig";
  // Static and constexpr, so the field table can be read from the type alone. The return type is
  // deduced because each record yields a different tuple type. The member pointers are valid here
  // since a member function's body is compiled as if the class were already complete.
  static constexpr auto jsonFields() {
    using json::field;
    using json::Omit;
    // The key string, not the member's name, is what appears in the document: lightModel is stored
    // under "light_model". Renaming the member leaves existing files alone, while changing the
    // string changes the format. Entries without an Omit argument are written whatever their
    // value.
    return std::make_tuple(field("enabled", &RoutingConfig::enabled),
                           field("light_model", &RoutingConfig::lightModel),
                           field("threshold", &RoutingConfig::threshold));
  }
};

// Limits for nested turns, five independent integers that are all written even when zero. The key
// stays in AgentDefaults as null when this record is absent, unlike routing, which disappears.
struct SubTurnConfig {
  int64_t maxDepth = 0;
  int64_t maxConcurrent = 0;
  // The units differ within this record: this timeout is in minutes and concurrencyTimeoutSec is
  // in seconds. A wait of two minutes is 2 here but 120 there, so a value cannot be copied from
  // one to the other.
  int64_t defaultTimeoutMinutes = 0;
  int64_t defaultTokenBudget = 0;
  int64_t concurrencyTimeoutSec = 0;
  static constexpr std::string_view kJsonName = "SubTurnConfig";
  static constexpr auto jsonFields() {
    using json::field;
    using json::Omit;
    // The tuple's order, not the order of the members above, fixes the order of the keys. The two
    // match in these records, which makes it easy to check that no member was forgotten.
    return std::make_tuple(field("max_depth", &SubTurnConfig::maxDepth),
                           field("max_concurrent", &SubTurnConfig::maxConcurrent),
                           field("default_timeout_minutes", &SubTurnConfig::defaultTimeoutMinutes),
                           field("default_token_budget", &SubTurnConfig::defaultTokenBudget),
                           field("concurrency_timeout_sec", &SubTurnConfig::concurrencyTimeoutSec));
  }
};

// Both switches and the length are written even at false and zero, so a present record spells out
// its full state.
struct ToolFeedbackConfig {
  bool enabled = false;
  int64_t maxArgsLength = 0;
  bool separateMessages = false;
  static constexpr std::string_view kJsonName = "ToolFeedbackConfig";
  static constexpr auto jsonFields() {
    using json::field;
    using json::Omit;
    return std::make_tuple(field("enabled", &ToolFeedbackConfig::enabled),
                           field("max_args_length", &ToolFeedbackConfig::maxArgsLength),
                           field("separate_messages", &ToolFeedbackConfig::separateMessages));
  }
};

// Settings for agents as a group; AgentConfig holds the few that belong to one agent. It mixes
// keys that are always written with keys dropped when empty, so the choice for each one must be
// read from the tuple and cannot be guessed from the member's type.
struct AgentDefaults {
  std::string workspace;
  // Separate from allowReadOutsideWorkspace: the record accepts all four combinations and gives
  // neither flag precedence. Both are always written, so a false value stays visible in the
  // document.
  bool restrictToWorkspace = false;
  bool allowReadOutsideWorkspace = false;
  std::string modelName;
  // A plain vector is enough because its key is dropped when the list is empty, so no null form is
  // needed. The order of entries is kept, and duplicates are not removed.
  std::vector<std::string> modelFallbacks;
  int64_t maxTokens = 0;
  // Dropped at zero, while max_tokens is kept. With both at 0 the document has "max_tokens":0 and
  // no "context_window", so a missing key here stands for zero.
  int64_t contextWindow = 0;
  // Optional so that an unset temperature and a chosen 0.0 remain different states. With a plain
  // double, code reading the record could not tell them apart.
  std::optional<double> temperature;
  int64_t maxToolIterations = 0;
  int64_t summarizeMessageThreshold = 0;
  int64_t summarizeTokenPercent = 0;
  int64_t maxMediaSize = 0;
  // Absent routing leaves no key, whereas absent subturn and toolFeedback are written as null. All
  // three are optionals of records, and only the Omit argument in the tuple makes the difference.
  std::optional<RoutingConfig> routing;
  std::string steeringMode;
  int64_t maxParallelTurns = 0;
  std::optional<SubTurnConfig> subturn;
  std::optional<ToolFeedbackConfig> toolFeedback;
  bool splitOnMarker = false;
  std::string contextManager;
  // Kept as raw JSON since no record here describes its shape. No field table applies to what is
  // inside, so its keys have to be interpreted by the code that uses contextManager.
  json::RawValue contextManagerConfig;
  int64_t maxLlmRetries = 0;
  // In seconds, as the key says, while the hook timeouts further down are in milliseconds. Both
  // this and maxLlmRetries are dropped at zero, so retries switched off by 0 look the same in the
  // document as retries never configured.
  int64_t llmRetryBackoffSecs = 0;
  static constexpr std::string_view kJsonName = "AgentDefaults";
  static constexpr auto jsonFields() {
    using json::field;
    using json::Omit;
    // Whether a key may vanish is part of the format. Adding Omit::Empty to an entry removes the
    // key from documents where the value is empty, and taking it away makes empty values appear,
    // so either change alters the output even when no setting changed.
    return std::make_tuple(field("workspace", &AgentDefaults::workspace, Omit::Empty),
                           field("restrict_to_workspace", &AgentDefaults::restrictToWorkspace),
                           field("allow_read_outside_workspace", &AgentDefaults::allowReadOutsideWorkspace),
                           field("model_name", &AgentDefaults::modelName),
                           field("model_fallbacks", &AgentDefaults::modelFallbacks, Omit::Empty),
                           field("max_tokens", &AgentDefaults::maxTokens),
                           field("context_window", &AgentDefaults::contextWindow, Omit::Empty),
                           field("temperature", &AgentDefaults::temperature, Omit::Empty),
                           field("max_tool_iterations", &AgentDefaults::maxToolIterations),
                           field("summarize_message_threshold", &AgentDefaults::summarizeMessageThreshold),
                           field("summarize_token_percent", &AgentDefaults::summarizeTokenPercent),
                           field("max_media_size", &AgentDefaults::maxMediaSize, Omit::Empty),
                           field("routing", &AgentDefaults::routing, Omit::Empty),
                           field("steering_mode", &AgentDefaults::steeringMode, Omit::Empty),
                           field("max_parallel_turns", &AgentDefaults::maxParallelTurns, Omit::Empty),
                           field("subturn", &AgentDefaults::subturn),
                           field("tool_feedback", &AgentDefaults::toolFeedback),
                           field("split_on_marker", &AgentDefaults::splitOnMarker),
                           field("context_manager", &AgentDefaults::contextManager, Omit::Empty),
                           field("context_manager_config", &AgentDefaults::contextManagerConfig, Omit::Empty),
                           field("max_llm_retries", &AgentDefaults::maxLlmRetries, Omit::Empty),
                           field("llm_retry_backoff_secs", &AgentDefaults::llmRetryBackoffSecs, Omit::Empty));
  }
};

// A model choice with its alternatives. Both entries are dropped when empty, so a default record
// becomes {}, which still differs from an absent one in AgentConfig, where the optional holds no
// value at all.
struct AgentModelConfig {
  std::string primary;
  std::vector<std::string> fallbacks;
  static constexpr std::string_view kJsonName = "AgentModelConfig";
  static constexpr auto jsonFields() {
    using json::field;
    using json::Omit;
    return std::make_tuple(field("primary", &AgentModelConfig::primary, Omit::Empty),
                           field("fallbacks", &AgentModelConfig::fallbacks, Omit::Empty));
  }
};

// One agent in AgentsConfig::list. Only the id is always written, so an agent with id "main" and
// nothing else set becomes {"id":"main"}. Ids are not checked for being unique or non-empty here.
struct AgentConfig {
  std::string id;
  // The underscore is needed because default is a C++ keyword; the JSON key is plain "default".
  // The key is dropped when false, so it shows up only on agents that carry the mark, and nothing
  // here stops several agents from carrying it.
  bool default_ = false;
  std::string name;
  std::optional<AgentModelConfig> model;
  std::vector<std::string> skills;
  std::string workspace;
  static constexpr std::string_view kJsonName = "AgentConfig";
  static constexpr auto jsonFields() {
    using json::field;
    using json::Omit;
    return std::make_tuple(field("id", &AgentConfig::id),
                           field("default", &AgentConfig::default_, Omit::Empty),
                           field("name", &AgentConfig::name, Omit::Empty),
                           field("model", &AgentConfig::model, Omit::Empty),
                           field("skills", &AgentConfig::skills, Omit::Empty),
                           field("workspace", &AgentConfig::workspace, Omit::Empty));
  }
};

// Joins the shared defaults with the list of agents. Merging the two is not done here: an empty
// field in an AgentConfig stays empty, and the code reading it must look to defaults itself.
struct AgentsConfig {
  std::optional<AgentDefaults> defaults;
  // An optional around the vector gives three states: absent, written as null; present but empty,
  // written as []; and filled. A plain vector could not express the first, which matters as this
  // key is never omitted.
  std::optional<std::vector<AgentConfig>> list;
  static constexpr std::string_view kJsonName = "AgentsConfig";
  static constexpr auto jsonFields() {
    using json::field;
    using json::Omit;
    return std::make_tuple(field("defaults", &AgentsConfig::defaults),
                           field("list", &AgentsConfig::list));
  }
};

// Both entries vanish when empty, so a default record is written as {}. In Config the record
// itself is optional and omitted when absent, so "session" can be missing altogether.
struct SessionConfig {
  std::vector<std::string> dimensions;
  // Maps one name to a list of others. The keys are unique and kept sorted by std::map, so the
  // order in which links were added is lost, while the order inside each list is kept.
  std::map<std::string, std::vector<std::string>> identityLinks;
  static constexpr std::string_view kJsonName = "SessionConfig";
  static constexpr auto jsonFields() {
    using json::field;
    using json::Omit;
    return std::make_tuple(field("dimensions", &SessionConfig::dimensions, Omit::Empty),
                           field("identity_links", &SessionConfig::identityLinks, Omit::Empty));
  }
};

// Both conditions can be set together; how they combine is left to the reader of the record. With
// mentionOnly true and no prefixes it is written as {"mention_only":true}.
struct GroupTriggerConfig {
  bool mentionOnly = false;
  std::vector<std::string> prefixes;
  static constexpr std::string_view kJsonName = "GroupTriggerConfig";
  static constexpr auto jsonFields() {
    using json::field;
    using json::Omit;
    return std::make_tuple(field("mention_only", &GroupTriggerConfig::mentionOnly, Omit::Empty),
                           field("prefixes", &GroupTriggerConfig::prefixes, Omit::Empty));
  }
};

// Its flag is dropped when false, so a switched-off record is {} and not {"enabled":false}.
// PlaceholderConfig does the opposite with the same member, so the two must not be assumed to look
// alike.
struct TypingConfig {
  bool enabled = false;
  static constexpr std::string_view kJsonName = "TypingConfig";
  static constexpr auto jsonFields() {
    using json::field;
    using json::Omit;
    return std::make_tuple(field("enabled", &TypingConfig::enabled, Omit::Empty));
  }
};

struct PlaceholderConfig {
  bool enabled = false;
  // A list, although the key is the singular "text". Even one text has to be an element of the
  // vector, and an empty list removes the key without touching enabled.
  std::vector<std::string> text;
  static constexpr std::string_view kJsonName = "PlaceholderConfig";
  static constexpr auto jsonFields() {
    using json::field;
    using json::Omit;
    return std::make_tuple(field("enabled", &PlaceholderConfig::enabled),
                           field("text", &PlaceholderConfig::text, Omit::Empty));
  }
};

// The common settings of one channel, stored in Config::channelList under a name that is not
// repeated here. The map key and type_ are separate values, so two entries with different names
// can have the same type.
struct ChannelConfig {
  bool enabled = false;
  // Written as "type", without the underscore, and written even when empty. MCPServerConfig has a
  // member of the same name that is dropped when empty.
  std::string type_;
  // The key disappears when the list is empty, so the document shows no difference between an
  // empty list and none. Code that enforces the list has to give that single state one meaning.
  std::vector<std::string> allowFrom;
  std::string reasoningChannelId;
  // This and the next two records are always represented in the output: as null when absent, as an
  // object when set. An absent typing is null, but a present one that is off is {}.
  std::optional<GroupTriggerConfig> groupTrigger;
  std::optional<TypingConfig> typing;
  std::optional<PlaceholderConfig> placeholder;
  std::string baseUrl;  // a service other than the channel's own
  std::string proxy;
  static constexpr std::string_view kJsonName = "ChannelConfig";
  static constexpr auto jsonFields() {
    using json::field;
    using json::Omit;
    return std::make_tuple(field("enabled", &ChannelConfig::enabled),
                           field("type", &ChannelConfig::type_),
                           field("allow_from", &ChannelConfig::allowFrom, Omit::Empty),
                           field("reasoning_channel_id", &ChannelConfig::reasoningChannelId),
                           field("group_trigger", &ChannelConfig::groupTrigger),
                           field("typing", &ChannelConfig::typing),
                           field("placeholder", &ChannelConfig::placeholder),
                           field("base_url", &ChannelConfig::baseUrl, Omit::Empty),
                           field("proxy", &ChannelConfig::proxy, Omit::Empty));
  }
};

// One entry of Config::modelList. Only model_name and model are always written, so a default
// record is {"model_name":"","model":""}. The list is a vector, so its order is kept and entries
// sharing a modelName can stand side by side; a lookup by name must allow for that.
struct ModelConfig {
  std::string modelName;
  std::string provider;
  std::string model;
  std::string apiBase;
  std::string proxy;
  // These belong to this one entry, apart from AgentDefaults::modelFallbacks and
  // AgentModelConfig::fallbacks. The three lists are separate data and no order of precedence
  // among them is set here.
  std::vector<std::string> fallbacks;
  std::string authMethod;
  std::string connectMode;
  std::string workspace;
  int64_t rpm = 0;
  // A string, unlike the numeric AgentDefaults::maxTokens, so it cannot hold a limit as a number.
  // It is dropped when empty.
  std::string maxTokensField;
  int64_t requestTimeout = 0;
  std::string thinkingLevel;
  std::string toolSchemaTransform;
  // The values are raw JSON, so one map can mix numbers, strings and objects. customHeaders below
  // allows strings only, which means a number there has to be given as text.
  std::map<std::string, json::RawValue> extraBody;
  std::map<std::string, std::string> customHeaders;
  // Off by default and dropped when false, unlike the enabled flag of most records here. A
  // disabled model is thus written with no "enabled" key at all, so the missing key must be taken
  // as off, not on.
  bool enabled = false;
  std::string userAgent;
  static constexpr std::string_view kJsonName = "ModelConfig";
  static constexpr auto jsonFields() {
    using json::field;
    using json::Omit;
    return std::make_tuple(field("model_name", &ModelConfig::modelName),
                           field("provider", &ModelConfig::provider, Omit::Empty),
                           field("model", &ModelConfig::model),
                           field("api_base", &ModelConfig::apiBase, Omit::Empty),
                           field("proxy", &ModelConfig::proxy, Omit::Empty),
                           field("fallbacks", &ModelConfig::fallbacks, Omit::Empty),
                           field("auth_method", &ModelConfig::authMethod, Omit::Empty),
                           field("connect_mode", &ModelConfig::connectMode, Omit::Empty),
                           field("workspace", &ModelConfig::workspace, Omit::Empty),
                           field("rpm", &ModelConfig::rpm, Omit::Empty),
                           field("max_tokens_field", &ModelConfig::maxTokensField, Omit::Empty),
                           field("request_timeout", &ModelConfig::requestTimeout, Omit::Empty),
                           field("thinking_level", &ModelConfig::thinkingLevel, Omit::Empty),
                           field("tool_schema_transform", &ModelConfig::toolSchemaTransform, Omit::Empty),
                           field("extra_body", &ModelConfig::extraBody, Omit::Empty),
                           field("custom_headers", &ModelConfig::customHeaders, Omit::Empty),
                           field("enabled", &ModelConfig::enabled, Omit::Empty),
                           field("user_agent", &ModelConfig::userAgent, Omit::Empty));
  }
};

// Where the gateway listens and how it runs. Host, port and hot_reload are written even at their
// defaults; only an empty log level is dropped.
struct GatewayConfig {
  std::string host;
  // Stored as a 64-bit integer like the other whole numbers, so the type does not confine it to 0
  // to 65535. Code that opens a socket needs the range checked before narrowing the value to 16
  // bits.
  int64_t port = 0;
  bool hotReload = false;
  std::string logLevel;
  static constexpr std::string_view kJsonName = "GatewayConfig";
  static constexpr auto jsonFields() {
    using json::field;
    using json::Omit;
    return std::make_tuple(field("host", &GatewayConfig::host),
                           field("port", &GatewayConfig::port),
                           field("hot_reload", &GatewayConfig::hotReload),
                           field("log_level", &GatewayConfig::logLevel, Omit::Empty));
  }
};

// Timeouts in milliseconds, so one and a half seconds is 1500. Each is dropped at zero, and a
// record with all three at zero becomes {}, which means an explicit 0 cannot be told from an unset
// timeout in the document.
struct HookDefaultsConfig {
  int64_t observerTimeoutMs = 0;
  int64_t interceptorTimeoutMs = 0;
  int64_t approvalTimeoutMs = 0;
  static constexpr std::string_view kJsonName = "HookDefaultsConfig";
  static constexpr auto jsonFields() {
    using json::field;
    using json::Omit;
    return std::make_tuple(field("observer_timeout_ms", &HookDefaultsConfig::observerTimeoutMs, Omit::Empty),
                           field("interceptor_timeout_ms", &HookDefaultsConfig::interceptorTimeoutMs, Omit::Empty),
                           field("approval_timeout_ms", &HookDefaultsConfig::approvalTimeoutMs, Omit::Empty));
  }
};

// Settings of one hook, filed in HooksConfig::builtins under its name. Priority 0 is dropped like
// an unset one, and whether higher or lower numbers run first is not decided here.
struct BuiltinHookConfig {
  bool enabled = false;
  int64_t priority = 0;
  // Raw JSON because each hook can have options of its own shape. One record type can then serve
  // all entries of the map, at the price that these options have no field table.
  json::RawValue config;
  static constexpr std::string_view kJsonName = "BuiltinHookConfig";
  static constexpr auto jsonFields() {
    using json::field;
    using json::Omit;
    return std::make_tuple(field("enabled", &BuiltinHookConfig::enabled),
                           field("priority", &BuiltinHookConfig::priority, Omit::Empty),
                           field("config", &BuiltinHookConfig::config, Omit::Empty));
  }
};

// The counterpart of BuiltinHookConfig for hooks that are given by a command. It shares enabled
// and priority but has no raw config; its options are typed fields instead, all dropped when
// empty.
struct ProcessHookConfig {
  bool enabled = false;
  int64_t priority = 0;
  std::string transport;
  // One element per vector entry, so an argument with spaces needs no quoting. The order matters
  // and is kept.
  std::vector<std::string> command;
  std::string dir;
  // Variable names are unique and sorted, since this is a std::map. If a name is assigned twice
  // only one value remains.
  std::map<std::string, std::string> env;
  std::vector<std::string> observe;
  std::vector<std::string> intercept;
  static constexpr std::string_view kJsonName = "ProcessHookConfig";
  static constexpr auto jsonFields() {
    using json::field;
    using json::Omit;
    return std::make_tuple(field("enabled", &ProcessHookConfig::enabled),
                           field("priority", &ProcessHookConfig::priority, Omit::Empty),
                           field("transport", &ProcessHookConfig::transport, Omit::Empty),
                           field("command", &ProcessHookConfig::command, Omit::Empty),
                           field("dir", &ProcessHookConfig::dir, Omit::Empty),
                           field("env", &ProcessHookConfig::env, Omit::Empty),
                           field("observe", &ProcessHookConfig::observe, Omit::Empty),
                           field("intercept", &ProcessHookConfig::intercept, Omit::Empty));
  }
};

// Gathers the two kinds of hook with a common switch. The switch and the enabled flags of the
// single hooks are independent values, so turning this one off leaves theirs unchanged.
struct HooksConfig {
  bool enabled = false;
  std::optional<HookDefaultsConfig> defaults;
  // Built-in and process hooks live in separate maps, so the same name may occur once in each. An
  // empty map drops its key, while absent defaults are written as null.
  std::map<std::string, BuiltinHookConfig> builtins;
  std::map<std::string, ProcessHookConfig> processes;
  static constexpr std::string_view kJsonName = "HooksConfig";
  static constexpr auto jsonFields() {
    using json::field;
    using json::Omit;
    return std::make_tuple(field("enabled", &HooksConfig::enabled),
                           field("defaults", &HooksConfig::defaults),
                           field("builtins", &HooksConfig::builtins, Omit::Empty),
                           field("processes", &HooksConfig::processes, Omit::Empty));
  }
};

// The smallest of the three search records: it has no base URL to set. Both keys are always
// written.
struct SogouConfig {
  bool enabled = false;
  int64_t maxResults = 0;
  static constexpr std::string_view kJsonName = "SogouConfig";
  static constexpr auto jsonFields() {
    using json::field;
    using json::Omit;
    return std::make_tuple(field("enabled", &SogouConfig::enabled),
                           field("max_results", &SogouConfig::maxResults));
  }
};

// Has one key more than BaiduSearchConfig, the search engine. None of its keys are dropped, so
// empty strings are written as "" and a present record shows all it can be given.
struct GLMSearchConfig {
  bool enabled = false;
  std::string baseUrl;
  std::string searchEngine;
  int64_t maxResults = 0;
  static constexpr std::string_view kJsonName = "GLMSearchConfig";
  static constexpr auto jsonFields() {
    using json::field;
    using json::Omit;
    return std::make_tuple(field("enabled", &GLMSearchConfig::enabled),
                           field("base_url", &GLMSearchConfig::baseUrl),
                           field("search_engine", &GLMSearchConfig::searchEngine),
                           field("max_results", &GLMSearchConfig::maxResults));
  }
};

struct BaiduSearchConfig {
  bool enabled = false;
  std::string baseUrl;
  int64_t maxResults = 0;
  static constexpr std::string_view kJsonName = "BaiduSearchConfig";
  static constexpr auto jsonFields() {
    using json::field;
    using json::Omit;
    return std::make_tuple(field("enabled", &BaiduSearchConfig::enabled),
                           field("base_url", &BaiduSearchConfig::baseUrl),
                           field("max_results", &BaiduSearchConfig::maxResults));
  }
};

// Each search service has its own optional record, so one can be absent without affecting the
// others; its key is then null. The services' enabled flags, the provider string and the outer
// enabled flag are not reconciled here.
struct WebToolsConfig {
  bool enabled = false;
  std::optional<SogouConfig> sogou;
  std::optional<GLMSearchConfig> glmSearch;
  std::optional<BaiduSearchConfig> baiduSearch;
  std::string provider;
  bool preferNative = false;
  std::string proxy;
  // A size in bytes, so a limit of 1 MiB is 1048576. Zero drops the key.
  int64_t fetchLimitBytes = 0;
  std::string format;
  // Dropped when empty, so an empty list leaves no trace in the document. The path lists in
  // ToolsConfig are optional instead and keep their keys.
  std::vector<std::string> privateHostWhitelist;
  static constexpr std::string_view kJsonName = "WebToolsConfig";
  static constexpr auto jsonFields() {
    using json::field;
    using json::Omit;
    return std::make_tuple(field("enabled", &WebToolsConfig::enabled),
                           field("sogou", &WebToolsConfig::sogou),
                           field("glm_search", &WebToolsConfig::glmSearch),
                           field("baidu_search", &WebToolsConfig::baiduSearch),
                           field("provider", &WebToolsConfig::provider, Omit::Empty),
                           field("prefer_native", &WebToolsConfig::preferNative),
                           field("proxy", &WebToolsConfig::proxy, Omit::Empty),
                           field("fetch_limit_bytes", &WebToolsConfig::fetchLimitBytes, Omit::Empty),
                           field("format", &WebToolsConfig::format, Omit::Empty),
                           field("private_host_whitelist", &WebToolsConfig::privateHostWhitelist, Omit::Empty));
  }
};

// Limits for scheduled jobs. The timeout is in minutes here and in seconds in ExecConfig, so ten
// minutes is 10 in one and 600 in the other.
struct CronToolsConfig {
  bool enabled = false;
  int64_t execTimeoutMinutes = 0;
  bool allowCommand = false;
  static constexpr std::string_view kJsonName = "CronToolsConfig";
  static constexpr auto jsonFields() {
    using json::field;
    using json::Omit;
    return std::make_tuple(field("enabled", &CronToolsConfig::enabled),
                           field("exec_timeout_minutes", &CronToolsConfig::execTimeoutMinutes),
                           field("allow_command", &CronToolsConfig::allowCommand));
  }
};

// Rules for running commands. No key is ever dropped, so a default record is
// {"enabled":false,"enable_deny_patterns":false,"allow_remote":false,"custom_deny_patterns":null,"custom_allow_patterns":null,"timeout_seconds":0}.
struct ExecConfig {
  bool enabled = false;
  bool enableDenyPatterns = false;
  bool allowRemote = false;
  // The optional separates "no list given", written as null, from "an empty list given", written
  // as []. Test that a value is present before reading the list, since dereferencing an empty
  // optional is undefined behaviour.
  std::optional<std::vector<std::string>> customDenyPatterns;
  std::optional<std::vector<std::string>> customAllowPatterns;
  int64_t timeoutSeconds = 0;
  static constexpr std::string_view kJsonName = "ExecConfig";
  static constexpr auto jsonFields() {
    using json::field;
    using json::Omit;
    return std::make_tuple(field("enabled", &ExecConfig::enabled),
                           field("enable_deny_patterns", &ExecConfig::enableDenyPatterns),
                           field("allow_remote", &ExecConfig::allowRemote),
                           field("custom_deny_patterns", &ExecConfig::customDenyPatterns),
                           field("custom_allow_patterns", &ExecConfig::customAllowPatterns),
                           field("timeout_seconds", &ExecConfig::timeoutSeconds));
  }
};

struct SkillsToolsConfig {
  bool enabled = false;
  int64_t maxConcurrentSearches = 0;
  static constexpr std::string_view kJsonName = "SkillsToolsConfig";
  static constexpr auto jsonFields() {
    using json::field;
    using json::Omit;
    return std::make_tuple(field("enabled", &SkillsToolsConfig::enabled),
                           field("max_concurrent_searches", &SkillsToolsConfig::maxConcurrentSearches));
  }
};

// Age and interval are both in minutes, so files kept for a day need 1440. The two are
// independent, and an interval longer than the age is accepted here.
struct MediaCleanupConfig {
  bool enabled = false;
  int64_t maxAgeMinutes = 0;
  int64_t intervalMinutes = 0;
  static constexpr std::string_view kJsonName = "MediaCleanupConfig";
  static constexpr auto jsonFields() {
    using json::field;
    using json::Omit;
    return std::make_tuple(field("enabled", &MediaCleanupConfig::enabled),
                           field("max_age_minutes", &MediaCleanupConfig::maxAgeMinutes),
                           field("interval_minutes", &MediaCleanupConfig::intervalMinutes));
  }
};

struct ToolDiscoveryConfig {
  bool enabled = false;
  // Neither the member nor the key names a unit, unlike most durations here, so check the code
  // that uses it before changing the number.
  int64_t ttl = 0;
  int64_t maxSearchResults = 0;
  // This flag and useRegex are two switches, not one choice: both or neither can be true as far as
  // the record is concerned.
  bool useBm25 = false;
  bool useRegex = false;
  static constexpr std::string_view kJsonName = "ToolDiscoveryConfig";
  static constexpr auto jsonFields() {
    using json::field;
    using json::Omit;
    return std::make_tuple(field("enabled", &ToolDiscoveryConfig::enabled),
                           field("ttl", &ToolDiscoveryConfig::ttl),
                           field("max_search_results", &ToolDiscoveryConfig::maxSearchResults),
                           field("use_bm25", &ToolDiscoveryConfig::useBm25),
                           field("use_regex", &ToolDiscoveryConfig::useRegex));
  }
};

// One server in MCPConfig::servers, able to describe either a command to start or a URL to reach.
// Nothing forces exactly one of the two. The command key is always written, so a server given by
// URL alone still has "command":"" beside its "url".
struct MCPServerConfig {
  bool enabled = false;
  // Three states: absent, false and true. The absent one lets a server express no opinion, so use
  // has_value() to look for a setting; testing the optional itself as a condition would treat a
  // stored false as true.
  std::optional<bool> deferred;
  std::string command;
  std::vector<std::string> args;
  std::map<std::string, std::string> env;
  std::string envFile;
  std::string type_;
  std::string url;
  std::map<std::string, std::string> headers;
  static constexpr std::string_view kJsonName = "MCPServerConfig";
  static constexpr auto jsonFields() {
    using json::field;
    using json::Omit;
    return std::make_tuple(field("enabled", &MCPServerConfig::enabled),
                           field("deferred", &MCPServerConfig::deferred, Omit::Empty),
                           field("command", &MCPServerConfig::command),
                           field("args", &MCPServerConfig::args, Omit::Empty),
                           field("env", &MCPServerConfig::env, Omit::Empty),
                           field("env_file", &MCPServerConfig::envFile, Omit::Empty),
                           field("type", &MCPServerConfig::type_, Omit::Empty),
                           field("url", &MCPServerConfig::url, Omit::Empty),
                           field("headers", &MCPServerConfig::headers, Omit::Empty));
  }
};

// Server names are the map's keys and so are unique and sorted. Absent discovery is written as
// null, but an empty server map and a zero text limit leave their keys out.
struct MCPConfig {
  bool enabled = false;
  std::optional<ToolDiscoveryConfig> discovery;
  int64_t maxInlineTextChars = 0;
  std::map<std::string, MCPServerConfig> servers;
  static constexpr std::string_view kJsonName = "MCPConfig";
  static constexpr auto jsonFields() {
    using json::field;
    using json::Omit;
    return std::make_tuple(field("enabled", &MCPConfig::enabled),
                           field("discovery", &MCPConfig::discovery),
                           field("max_inline_text_chars", &MCPConfig::maxInlineTextChars, Omit::Empty),
                           field("servers", &MCPConfig::servers, Omit::Empty));
  }
};

// A bare switch shared by the tools in ToolsConfig that need no further options. A tool that gains
// an option needs a type of its own, as ReadFileToolConfig shows, or the new key would appear
// under all the tools using this one.
struct ToolConfig {
  bool enabled = false;
  static constexpr std::string_view kJsonName = "ToolConfig";
  static constexpr auto jsonFields() {
    using json::field;
    using json::Omit;
    return std::make_tuple(field("enabled", &ToolConfig::enabled));
  }
};

// Replaces ToolConfig for the one file tool with more to set. It keeps the same "enabled" key, so
// the switch reads alike for both types, and writes all three keys even when empty.
struct ReadFileToolConfig {
  bool enabled = false;
  std::string mode;
  int64_t maxReadFileSize = 0;
  static constexpr std::string_view kJsonName = "ReadFileToolConfig";
  static constexpr auto jsonFields() {
    using json::field;
    using json::Omit;
    return std::make_tuple(field("enabled", &ReadFileToolConfig::enabled),
                           field("mode", &ReadFileToolConfig::mode),
                           field("max_read_file_size", &ReadFileToolConfig::maxReadFileSize));
  }
};

// Collects the settings of all tools. Every key is written, so an absent tool appears as null and
// a switched-off one as {"enabled":false}. The code using a tool must handle both, and has to
// check that the optional is set before reading its enabled flag.
struct ToolsConfig {
  // Optional for the same reason as the pattern lists in ExecConfig: null and [] are different
  // statements, and a caller that treats them alike loses that difference.
  std::optional<std::vector<std::string>> allowReadPaths;
  std::optional<std::vector<std::string>> allowWritePaths;
  bool filterSensitiveData = false;
  int64_t filterMinLength = 0;
  std::optional<WebToolsConfig> web;
  std::optional<CronToolsConfig> cron;
  std::optional<ExecConfig> exec;
  std::optional<SkillsToolsConfig> skills;
  std::optional<MediaCleanupConfig> mediaCleanup;
  std::optional<MCPConfig> mcp;
  std::optional<ToolConfig> appendFile;
  std::optional<ToolConfig> editFile;
  std::optional<ToolConfig> findSkills;
  std::optional<ToolConfig> i2c;
  std::optional<ToolConfig> installSkill;
  std::optional<ToolConfig> listDir;
  std::optional<ToolConfig> message;
  std::optional<ReadFileToolConfig> readFile;
  std::optional<ToolConfig> serial;
  std::optional<ToolConfig> sendFile;
  std::optional<ToolConfig> sendTts;
  std::optional<ToolConfig> spawn;
  std::optional<ToolConfig> spawnStatus;
  std::optional<ToolConfig> spi;
  std::optional<ToolConfig> subagent;
  std::optional<ToolConfig> webFetch;
  std::optional<ToolConfig> writeFile;
  static constexpr std::string_view kJsonName = "ToolsConfig";
  static constexpr auto jsonFields() {
    using json::field;
    using json::Omit;
    // Each entry must point to the member that fits its key. Many members share the type
    // ToolConfig, so swapping two of them would still compile and would quietly exchange the
    // settings of two tools.
    return std::make_tuple(field("allow_read_paths", &ToolsConfig::allowReadPaths),
                           field("allow_write_paths", &ToolsConfig::allowWritePaths),
                           field("filter_sensitive_data", &ToolsConfig::filterSensitiveData),
                           field("filter_min_length", &ToolsConfig::filterMinLength),
                           field("web", &ToolsConfig::web),
                           field("cron", &ToolsConfig::cron),
                           field("exec", &ToolsConfig::exec),
                           field("skills", &ToolsConfig::skills),
                           field("media_cleanup", &ToolsConfig::mediaCleanup),
                           field("mcp", &ToolsConfig::mcp),
                           field("append_file", &ToolsConfig::appendFile),
                           field("edit_file", &ToolsConfig::editFile),
                           field("find_skills", &ToolsConfig::findSkills),
                           field("i2c", &ToolsConfig::i2c),
                           field("install_skill", &ToolsConfig::installSkill),
                           field("list_dir", &ToolsConfig::listDir),
                           field("message", &ToolsConfig::message),
                           field("read_file", &ToolsConfig::readFile),
                           field("serial", &ToolsConfig::serial),
                           field("send_file", &ToolsConfig::sendFile),
                           field("send_tts", &ToolsConfig::sendTts),
                           field("spawn", &ToolsConfig::spawn),
                           field("spawn_status", &ToolsConfig::spawnStatus),
                           field("spi", &ToolsConfig::spi),
                           field("subagent", &ToolsConfig::subagent),
                           field("web_fetch", &ToolsConfig::webFetch),
                           field("write_file", &ToolsConfig::writeFile));
  }
};

struct HeartbeatConfig {
  bool enabled = false;
  // The key gives no unit, so the meaning of the number rests with the code that schedules the
  // heartbeat. Zero is written like any other value.
  int64_t interval = 0;
  static constexpr std::string_view kJsonName = "HeartbeatConfig";
  static constexpr auto jsonFields() {
    using json::field;
    using json::Omit;
    return std::make_tuple(field("enabled", &HeartbeatConfig::enabled),
                           field("interval", &HeartbeatConfig::interval));
  }
};

struct DevicesConfig {
  bool enabled = false;
  bool monitorUsb = false;
  static constexpr std::string_view kJsonName = "DevicesConfig";
  static constexpr auto jsonFields() {
    using json::field;
    using json::Omit;
    return std::make_tuple(field("enabled", &DevicesConfig::enabled),
                           field("monitor_usb", &DevicesConfig::monitorUsb));
  }
};

// The two model names are plain strings and are not checked against the modelName values in
// Config::modelList here. With nothing set, only {"echo_transcription":false} is written.
struct VoiceConfig {
  std::string modelName;
  std::string ttsModelName;
  bool echoTranscription = false;
  std::string elevenlabsApiKey;
  static constexpr std::string_view kJsonName = "VoiceConfig";
  static constexpr auto jsonFields() {
    using json::field;
    using json::Omit;
    return std::make_tuple(field("model_name", &VoiceConfig::modelName, Omit::Empty),
                           field("tts_model_name", &VoiceConfig::ttsModelName, Omit::Empty),
                           field("echo_transcription", &VoiceConfig::echoTranscription),
                           field("elevenlabs_api_key", &VoiceConfig::elevenlabsApiKey, Omit::Empty));
  }
};

// Facts about a build, all kept as text and all written even when empty. Config drops the whole
// record when it is absent, so a document either has the four keys or no "build_info" at all.
struct BuildInfo {
  std::string version;
  std::string gitCommit;
  std::string buildTime;
  std::string goVersion;
  static constexpr std::string_view kJsonName = "BuildInfo";
  static constexpr auto jsonFields() {
    using json::field;
    using json::Omit;
    return std::make_tuple(field("version", &BuildInfo::version),
                           field("git_commit", &BuildInfo::gitCommit),
                           field("build_time", &BuildInfo::buildTime),
                           field("go_version", &BuildInfo::goVersion));
  }
};

// The root of the document. A default one has nine keys: "version":0 and eight nulls, for session,
// hooks and build_info are dropped when absent. Reading a nested setting means testing an optional
// at each level, for example agents first and then its defaults.
struct Config {
  // Starts at 0, so a default-constructed document carries version 0 until someone sets it. It is
  // unrelated to BuildInfo::version, which is text.
  int64_t version = 0;
  std::optional<AgentsConfig> agents;
  std::optional<SessionConfig> session;
  // Channels form a map, so each name occurs once and the entries are sorted by name. Models form
  // a vector, which keeps their order and allows repeats. Both are optional, so null and an empty
  // collection remain distinct.
  std::optional<std::map<std::string, ChannelConfig>> channelList;
  std::optional<std::vector<ModelConfig>> modelList;
  std::optional<GatewayConfig> gateway;
  std::optional<HooksConfig> hooks;
  std::optional<ToolsConfig> tools;
  std::optional<HeartbeatConfig> heartbeat;
  std::optional<DevicesConfig> devices;
  std::optional<VoiceConfig> voice;
  std::optional<BuildInfo> buildInfo;
  static constexpr std::string_view kJsonName = "Config";
  static constexpr auto jsonFields() {
    using json::field;
    using json::Omit;
    return std::make_tuple(field("version", &Config::version),
                           field("agents", &Config::agents),
                           field("session", &Config::session, Omit::Empty),
                           field("channel_list", &Config::channelList),
                           field("model_list", &Config::modelList),
                           field("gateway", &Config::gateway),
                           field("hooks", &Config::hooks, Omit::Empty),
                           field("tools", &Config::tools),
                           field("heartbeat", &Config::heartbeat),
                           field("devices", &Config::devices),
                           field("voice", &Config::voice),
                           field("build_info", &Config::buildInfo, Omit::Empty));
  }
};

}  // namespace zelvo::picoclaw
