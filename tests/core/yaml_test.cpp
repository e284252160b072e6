#include "core/yaml.hpp"

#include <gtest/gtest.h>

namespace zelvo::yaml {
namespace {

// A compact picture of a node: scalars as text, null as ~, {k=v,…}, [a,…].
std::string show(const Node& n) {
  switch (n.kind) {
    case Node::Kind::Null: return "~";
    case Node::Kind::Scalar: return "'" + n.text + "'";
    case Node::Kind::Sequence: {
      std::string s = "[";
      for (size_t i = 0; i < n.items.size(); ++i) s += (i ? "," : "") + show(n.items[i]);
      return s + "]";
    }
    case Node::Kind::Mapping: {
      std::string s = "{";
      for (size_t i = 0; i < n.entries.size(); ++i) s += (i ? "," : "") + n.entries[i].first + "=" + show(n.entries[i].second);
      return s + "}";
    }
  }
  return "?";
}

TEST(Yaml, ReadsTheShapesOurDocumentsUse) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "~"},
      {"# only a comment\n", "~"},
      {"a: 1\nb: two words  # note\n", "{a='1',b='two words'}"},
      {"a:\n  b:\n    c: x\n  d: y\ne: z\n", "{a={b={c='x'},d='y'},e='z'}"},
      {"list:\n  - a\n  - b\n", "{list=['a','b']}"},
      {"list:\n- a\n- b\nnext: 1\n", "{list=['a','b'],next='1'}"},
      {"- name: x\n  v: 1\n- name: y\n", "[{name='x',v='1'},{name='y'}]"},
      {"- - a\n  - b\n- c\n", "[['a','b'],'c']"},
      {"k: [a, 'b c', \"d\\te\", [x], {p: q}]\n", "{k=['a','b c','d\te',['x'],{p='q'}]}"},
      {"k: [a,\n    b]  # split\n", "{k=['a','b']}"},
      {"k: {}\nl: []\n", "{k={},l=[]}"},
      {"a: ~\nb: null\nc:\nd: ''\n", "{a=~,b=~,c=~,d=''}"},
      {"q: 'it''s: fine'\nd: \"\\u6587\\x41\\\\\"\n", "{q='it's: fine',d='文A\\'}"},
      {"d: \"one\n  two\n\n  three\"\n", "{d='one two\nthree'}"},
      {"p: first\n  second\n\n  third\nn: 1\n", "{p='first second\nthird',n='1'}"},
      {"l: |\n  line 1\n   indented\n\n  end\nn: 1\n", "{l='line 1\n indented\n\nend\n',n='1'}"},
      {"f: >-\n  folded\n  text\n\n  para\n", "{f='folded text\npara'}"},
      {"k: |+\n  a\n\n", "{k='a\n\n'}"},
      {"\"quoted key\": v\n'k2' : w\n", "{quoted key='v',k2='w'}"},
      {"---\nname: 文档\nurl: http://x.cn/a#frag\n...\n", "{name='文档',url='http://x.cn/a#frag'}"},
      {"\xEF\xBB\xBFk: v\r\nm: w\r\n", "{k='v',m='w'}"},
      {"plain scalar\n", "'plain scalar'"},
  };
  for (const auto& [text, want] : cases) {
    auto n = parse(text);
    ASSERT_TRUE(n) << text << ": " << n.error().message();
    EXPECT_EQ(show(*n), want) << text;
  }
}

TEST(Yaml, RefusesWhatItCannotReadFaithfully) {
  const std::pair<const char*, const char*> cases[] = {
      {"channel_list: [\n", "line 2: a flow collection is not closed"},
      {"description: Trigger phrases: a, b\n", "line 2: a colon followed by a space"},
      {"a: 1\n  b: 2\n", "line 2: a colon followed by a space"},
      {"a:\n    b: 1\n  c: 2\n", "bad indentation"},
      {"a:\n\tb: 1\n", "a tab in the indentation"},
      {"a: &x 1\nb: *x\n", "anchors, aliases and tags"},
      {"a: \"open\n", "not closed"},
      {"a: \"\\q\"\n", "unknown escape"},
      {"a: 1\n---\nb: 2\n", "several documents"},
      {"k: [a]]\n", "unexpected ']'"},
      {"- a\nb: 1\n", "unexpected text"},
  };
  for (const auto& [text, want] : cases) {
    auto n = parse(text);
    ASSERT_FALSE(n) << text << " read as " << show(*n);
    EXPECT_NE(n.error().message().find(want), std::string::npos) << text << ": " << n.error().message();
  }
}

TEST(Yaml, WritesWhatItReadsBack) {
  Node root = Node::map();
  Node inner = Node::map();
  inner.entries.emplace_back("token", Node::scalar("abc123"));
  inner.entries.emplace_back("odd", Node::scalar("a: b #c"));
  Node keys = Node::sequence();
  for (const char* k : {"sk-1", "", "true", " lead", "line\nfeed\t\x01", "引号\"与\\", "- dash"}) keys.items.push_back(Node::scalar(k));
  inner.entries.emplace_back("keys", keys);
  Node objects = Node::sequence();
  objects.items.push_back(inner);
  root.entries.emplace_back("inner", inner);
  root.entries.emplace_back("objects", objects);
  root.entries.emplace_back("empty", Node::map());
  root.entries.emplace_back("none", Node{});

  const std::string text = emit(root, 4);
  EXPECT_EQ(text.substr(0, text.find("    keys")), "inner:\n    token: abc123\n    odd: \"a: b #c\"\n") << text;
  EXPECT_NE(text.find("        -   sk-1\n        -   \"\"\n        -   \"true\"\n"), std::string::npos) << text;
  EXPECT_NE(text.find("objects:\n    -   token: abc123\n        odd:"), std::string::npos) << text;
  EXPECT_NE(text.find("empty: {}\nnone: ~\n"), std::string::npos) << text;
  auto back = parse(text);
  ASSERT_TRUE(back) << back.error().message() << "\n" << text;
  EXPECT_EQ(show(*back), show(root));
  EXPECT_EQ(show(*parse(emit(root))), show(root));
}

}  // namespace
}  // namespace zelvo::yaml
