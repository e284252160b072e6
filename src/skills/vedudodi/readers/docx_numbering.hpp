#pragma once
// Word's list numbering: the definitions of numbering.xml and styles.xml, and
// the counters that turn a numbered paragraph into the label Word shows
// ("a)", "3.1", "一、", "（二）").

#include <array>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "skills/vedudodi/containers/xml_tree.hpp"

namespace zelvo::vedudodi {

struct ListLevel {
  bool hasFormat = false;
  std::string format;  // numFmt; "bullet" when written blank
  std::optional<std::string> text;  // lvlText with %1…%9
  int start = 1;
  std::optional<int> restart;  // lvlRestart
  bool legal = false;          // isLgl: other levels shown as decimals
  std::string style;           // pStyle linking the level to a paragraph style
};

class DocxNumbering {
 public:
  void readNumbering(const XmlNode& root);
  void readStyles(const XmlNode& root);

  struct Item {
    bool isList = false;
    int level = 0;
    std::string marker;  // "- ", "1. ", "a) ", "3.1 ", or empty (a level without label)
  };
  // The list label of a paragraph (its pPr may be null); counts it.
  Item next(const XmlNode* pPr);
  // The same from values: the list (numId), its level and paragraph style.
  Item next(std::optional<std::string> numId, std::optional<int> level, const std::string& style);

  // Definitions read from a binary document: a list's levels, and a list
  // instance (numId) with its start overrides and redefined levels.
  void addList(const std::string& abstractId, std::map<int, ListLevel> levels);
  void addInstance(const std::string& numId, const std::string& abstractId, std::map<int, int> startOverride,
                   std::map<int, ListLevel> levels);

 private:
  struct Num {
    std::string abstractId;
    std::map<int, int> startOverride;
    std::map<int, ListLevel> levels;  // full level overrides
  };
  struct StyleNum {
    std::optional<std::string> numId;
    std::optional<int> level;
    std::string basedOn;
  };
  struct Counters {
    std::array<int, 9> value{};
    std::array<bool, 9> seen{};
  };
  const ListLevel* level(const Num& num, int lvl) const;
  std::string label(const Num& num, int lvl, const Counters& c) const;

  std::map<std::string, std::map<int, ListLevel>> abstracts_;
  std::map<std::string, Num> nums_;
  std::map<std::string, StyleNum> styles_;
  std::map<std::string, Counters> counters_;         // per abstract list
  std::set<std::pair<std::string, int>> overridden_;  // num and level whose start override was applied
};

// A list number in one of Word's formats ("decimal", "lowerLetter",
// "upperRoman", "chineseCounting", "decimalEnclosedCircle", …).
std::string listNumberText(int n, std::string_view format);

}  // namespace zelvo::vedudodi
