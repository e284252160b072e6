#pragma once
// The system prompt of a chat turn: the persona files, the date, where the
// agent may read and write, and the skills it may use.

#include <ctime>
#include <string>
#include <vector>

#include "picoclaw/config_store.hpp"
#include "skill_catalog.hpp"

namespace zelvo::gateway {

// The skills list of the default agent (the agents.list entry marked
// default); empty means every skill of the workspace.
std::vector<std::string> defaultAgentSkills(const picoclaw::Config& config);

// AGENT.md, SOUL.md and USER.md of the workspace, each cut at 16 KiB.
std::string readPersona(const std::string& workspace);

// memory/MEMORY.md and the daily notes of the last three days
// (memory/YYYYMM/YYYYMMDD.md), each cut at limit bytes with a note, as a
// section of the prompt; "" when there is nothing.
std::string readMemory(const std::string& workspace, std::time_t now, size_t limit = 16384);

std::string buildSystemPrompt(const std::string& persona, const std::string& workspace,
                              const std::vector<std::string>& allowedDirs, const std::vector<SkillInfo>& skills,
                              std::time_t now, const std::string& memory = {});

}  // namespace zelvo::gateway
