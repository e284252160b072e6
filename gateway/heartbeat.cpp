/*
 * Picks the tasks out of a heartbeat file, wraps them in a prompt and recognises the reply that
 * reports nothing. heartbeatTasks fills two buffers in one pass, since whether a separator exists
 * is known only at the end. The prompt asks for the same token that isHeartbeatOk searches for, so
 * the two must change together.
 */
#include "heartbeat.hpp"

#include "core/unicode.hpp"

namespace zelvo::gateway {

namespace {

bool isListItem(std::string_view line) {
  if (line.starts_with("- ") || line.starts_with("* ") || line.starts_with("+ ")) return true;
  size_t i = 0;
  while (i < line.size() && line[i] >= '0' && line[i] <= '9') ++i;
  // For "12. x" i stops at 2, on the dot, and a blank must follow; a bare "12." is no item.
  return i > 0 && i + 1 < line.size() && (line[i] == '.' || line[i] == ')') && line[i + 1] == ' ';
}

}  // namespace

std::string heartbeatTasks(std::string_view fileText) {
  std::string below, items;
  bool separated = false, inComment = false;
  size_t start = 0;
  while (start < fileText.size()) {
    size_t end = fileText.find('\n', start);
    if (end == std::string_view::npos) end = fileText.size();
    std::string_view line = text::trimSpace(fileText.substr(start, end - start));
    start = end + 1;
    if (inComment) {
      inComment = line.find("-->") == std::string_view::npos;
      continue;
    }
    // Text after the closing mark on the same line is dropped with the comment.
    if (line.starts_with("<!--")) {
      inComment = line.find("-->") == std::string_view::npos;
      continue;
    }
    // Only the first such line separates; a later one is kept as a task line.
    if (!separated && line.size() >= 3 && line.find_first_not_of('-') == std::string_view::npos) {
      separated = true;
      continue;
    }
    if (line.empty()) continue;
    if (separated) {
      if (text::equalFold(line, "Add your tasks below this line.") || line.starts_with("在下面添加")) continue;
      below += std::string(line) + "\n";
    } else if (isListItem(line)) {
      items += std::string(line) + "\n";
    }
  }
  return separated ? below : items;
}

std::string heartbeatPrompt(const std::string& tasks) {
  return "[心跳检查] 这是定期的后台检查，用户此刻不在对话中。请逐项处理下面的任务；需要告诉用户的事，用 message "
         "工具发送（会出现在用户最近的会话里并弹出桌面通知）。全部完成且没有需要用户注意的事时，只回复 HEARTBEAT_OK。\n\n" +
         tasks;
}

bool isHeartbeatOk(std::string_view reply) { return text::trimSpace(reply).find("HEARTBEAT_OK") != std::string_view::npos; }

}  // namespace zelvo::gateway
