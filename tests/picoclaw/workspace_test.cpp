#include "picoclaw/workspace.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "picoclaw/config_store.hpp"
#include "support/cli.hpp"
#include "support/temp_dir.hpp"

namespace zelvo::picoclaw {
namespace {

using test::TempDir;
namespace sfs = std::filesystem;

// The default configuration document as first written.
const std::string kGolden = R"GOLDEN({
  "version": 3,
  "agents": {
    "defaults": {
      "workspace": "@ROOT@",
      "restrict_to_workspace": false,
      "allow_read_outside_workspace": true,
      "model_name": "Brenlow-Qwen3.6-35B-A3B",
      "max_tokens": 262144,
      "max_tool_iterations": 1024,
      "summarize_message_threshold": 20,
      "summarize_token_percent": 75,
      "steering_mode": "one-at-a-time",
      "subturn": {
        "max_depth": 0,
        "max_concurrent": 0,
        "default_timeout_minutes": 1,
        "default_token_budget": 60000,
        "concurrency_timeout_sec": 30
      },
      "tool_feedback": {
        "enabled": false,
        "max_args_length": 300,
        "separate_messages": false
      },
      "split_on_marker": false
    },
    "list": [
      {
        "id": "main",
        "default": true,
        "name": "Brenlow智能办公助手",
        "skills": [
          "agent-browser",
          "hardware",
          "summarize",
          "tmux",
          "weather",
          "vedudodi",
          "worklog",
          "ofdoc"
        ],
        "workspace": "@ROOT@"
      }
    ]
  },
  "channel_list": {
    "pico": {
      "enabled": true,
      "type": "pico",
      "reasoning_channel_id": "",
      "group_trigger": {},
      "typing": {},
      "placeholder": {
        "enabled": false
      }
    },
    "weixin": {
      "enabled": true,
      "type": "weixin",
      "reasoning_channel_id": "",
      "group_trigger": {},
      "typing": {},
      "placeholder": {
        "enabled": false
      }
    }
  },
  "model_list": [
    {
      "model_name": "Brenlow-Qwen3.6-35B-A3B",
      "model": "openai/Qwen3.6-35B-A3B",
      "api_base": "@MODEL@"
    },
    {
      "model_name": "Brenlow-Qwen3.6-27B",
      "model": "openai/Qwen3.6-27B",
      "api_base": "@MODEL@"
    }
  ],
  "gateway": {
    "host": "127.0.0.1",
    "port": 18790,
    "hot_reload": false,
    "log_level": "info"
  },
  "hooks": {
    "enabled": true,
    "defaults": {
      "observer_timeout_ms": 5000,
      "interceptor_timeout_ms": 5000,
      "approval_timeout_ms": 60000
    }
  },
  "tools": {
    "allow_read_paths": null,
    "allow_write_paths": null,
    "filter_sensitive_data": false,
    "filter_min_length": 0,
    "web": {
      "enabled": true,
      "sogou": {
        "enabled": true,
        "max_results": 15
      },
      "glm_search": {
        "enabled": true,
        "base_url": "@GLM@",
        "search_engine": "search_std",
        "max_results": 15
      },
      "baidu_search": {
        "enabled": true,
        "base_url": "@BAIDU@",
        "max_results": 15
      },
      "provider": "auto",
      "prefer_native": true,
      "fetch_limit_bytes": 10485760,
      "format": "markdown"
    },
    "cron": {
      "enabled": true,
      "exec_timeout_minutes": 5,
      "allow_command": true
    },
    "exec": {
      "enabled": true,
      "enable_deny_patterns": true,
      "allow_remote": true,
      "custom_deny_patterns": null,
      "custom_allow_patterns": null,
      "timeout_seconds": 60
    },
    "skills": {
      "enabled": false,
      "max_concurrent_searches": 0
    },
    "media_cleanup": {
      "enabled": true,
      "max_age_minutes": 120,
      "interval_minutes": 60
    },
    "mcp": {
      "enabled": false,
      "discovery": {
        "enabled": false,
        "ttl": 0,
        "max_search_results": 0,
        "use_bm25": false,
        "use_regex": false
      }
    },
    "append_file": {
      "enabled": true
    },
    "edit_file": {
      "enabled": true
    },
    "find_skills": {
      "enabled": true
    },
    "i2c": {
      "enabled": true
    },
    "install_skill": {
      "enabled": true
    },
    "list_dir": {
      "enabled": true
    },
    "message": {
      "enabled": true
    },
    "read_file": {
      "enabled": true,
      "mode": "",
      "max_read_file_size": 0
    },
    "serial": {
      "enabled": false
    },
    "send_file": {
      "enabled": true
    },
    "send_tts": {
      "enabled": false
    },
    "spawn": {
      "enabled": true
    },
    "spawn_status": {
      "enabled": false
    },
    "spi": {
      "enabled": false
    },
    "subagent": {
      "enabled": true
    },
    "web_fetch": {
      "enabled": true
    },
    "write_file": {
      "enabled": true
    }
  },
  "heartbeat": {
    "enabled": true,
    "interval": 300
  },
  "devices": null,
  "voice": null,
  "build_info": {
    "version": "0.2.8",
    "git_commit": "",
    "build_time": "",
    "go_version": ""
  }
})GOLDEN";

std::string substitute(std::string s, const std::string& root) {
  auto replace = [&](const std::string& from, const std::string& to) {
    for (size_t p = 0; (p = s.find(from, p)) != std::string::npos; p += to.size()) s.replace(p, from.size(), to);
  };
  replace("@ROOT@", root);
  replace("@MODEL@", buildEndpoints().modelServiceBaseUrl);
  replace("@GLM@", buildEndpoints().glmSearchUrl);
  replace("@BAIDU@", buildEndpoints().baiduSearchUrl);
  return s;
}

TEST(Workspace, FirstDesktopStartBuildsEverything) {
  TempDir d;
  sfs::create_directories(d / "app");
  sfs::copy_file(test::zelvoBinary(), d / "app/zelvo");
  auto r = test::runProgram(d / "app/zelvo", {}, {.cwd = d.path(), .terminateWhenErrHas = "使用 Brenlow智能办公助手"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string root = d / "app/picoclaw";
  EXPECT_EQ(test::readText(root + "/picoclaw.json"), substitute(kGolden, root));
  for (const char* f : {"AGENT.md", "SOUL.md", "USER.md", "HEARTBEAT.md", "cron/jobs.json", "memory/MEMORY.md",
                        "skills/tmux/scripts/wait-for-text.sh", "skills/worklog/SKILL.md", "skills/vedudodi/SKILL.md",
                        "skills/ofdoc/SKILL.md", "skills/financing-ledger/SKILL.md"}) {
    EXPECT_TRUE(sfs::is_regular_file(root + "/" + f)) << f;
  }
  for (const char* dir : {"sessions", "state"}) EXPECT_TRUE(sfs::is_directory(root + "/" + dir));
  EXPECT_EQ(test::readText(root + "/cron/jobs.json"), "{\n  \"version\": 1,\n  \"jobs\": []\n}");
  EXPECT_EQ(test::fileMode(root + "/AGENT.md"), 0600u);
  EXPECT_EQ(test::fileMode(root + "/skills/tmux/scripts/find-sessions.sh"), 0755u);
  EXPECT_EQ(test::fileMode(root + "/skills/hardware/references/board-pinout.md"), 0644u);
  EXPECT_NE(test::readText(root + "/skills/worklog/SKILL.md").find("- Log root: `" + (d / "app/我的日志") + "`"),
            std::string::npos);

  // The security document is YAML that a real parser reads, in the Part's shape.
  auto py = test::runProgram("/usr/bin/python3",
                             {"-c", "import sys, yaml; d = yaml.safe_load(open(sys.argv[1])); "
                                    "t = d['channel_list']['pico']['settings']['token']; "
                                    "assert len(t) == 32 and t.isalnum() and d['model_list'] == {} and d['web'] == {}",
                              root + "/.security.yml"});
  if (py.err.find("No module named") == std::string::npos) {
    EXPECT_EQ(py.status, 0) << py.err;
  }

  // The next start: persona files replaced, the others and user files kept,
  // SKILL.md of the built-in skills rewritten for the moved executable.
  test::writeText(root + "/AGENT.md", "edited");
  test::writeText(root + "/HEARTBEAT.md", "my tasks");
  test::writeText(root + "/memory/MEMORY.md", "remember");
  test::writeText(root + "/skills/tmux/notes.txt", "mine");
  test::writeText(root + "/skills/tmux/SKILL.md", "changed");
  sfs::create_directories(d / "moved");
  sfs::copy_file(d / "app/zelvo", d / "moved/zelvo");
  test::writeText(d / "moved/zelvo.json", test::readText(d / "app/zelvo.json"));
  r = test::runProgram(d / "moved/zelvo", {}, {.terminateWhenErrHas = "使用 Brenlow智能办公助手"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(test::readText(root + "/AGENT.md"), "edited");
  EXPECT_EQ(test::readText(root + "/HEARTBEAT.md"), "my tasks");
  EXPECT_EQ(test::readText(root + "/memory/MEMORY.md"), "remember");
  EXPECT_EQ(test::readText(root + "/skills/tmux/notes.txt"), "mine");
  EXPECT_NE(test::readText(root + "/skills/tmux/SKILL.md"), "changed");
  EXPECT_NE(test::readText(root + "/skills/ofdoc/SKILL.md").find(d / "moved/zelvo"), std::string::npos);
}

TEST(Workspace, DirectoryInPlaceOfAFileStopsTheStart) {
  TempDir d;
  sfs::create_directories(d / "HEARTBEAT.md");
  auto st = EnsurePicoclawWorkspace(d.path(), d / "logs", d / "finance");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "expected file but found directory: " + (d / "HEARTBEAT.md"));
  EXPECT_EQ(forceCopyEmbeddedDirectory(" ", "x").error().message(), "source and destination directories are required");
  EXPECT_EQ(forceCopyEmbeddedDirectory("skills/none", d / "x").error().message(), "source is not a directory: skills/none");
  EXPECT_TRUE(isExecutableEmbeddedFile("a/bin/tool"));
  EXPECT_TRUE(isExecutableEmbeddedFile("run.py"));
  EXPECT_FALSE(isExecutableEmbeddedFile("references/x.md"));
  EXPECT_FALSE(isExecutableEmbeddedFile("x.SH"));
}

}  // namespace
}  // namespace zelvo::picoclaw
