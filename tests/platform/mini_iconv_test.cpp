// The Windows build's iconv (UTF-8 and UTF-16 only) must stop where the C
// library's stops: poppler keeps what came out before an error, so a
// difference would be different text on Windows.
#include <gtest/gtest.h>
#include <iconv.h>

#include <cerrno>
#include <string>

extern "C" {
void* mini_iconv_open(const char* to, const char* from);
size_t mini_iconv(void* cd, char** in, size_t* inLeft, char** out, size_t* outLeft);
int mini_iconv_close(void* cd);
}

namespace {

struct Outcome {
  std::string out;
  size_t rc;
  int err;
  size_t inLeft;
};

template <typename Open, typename Conv, typename Close>
Outcome run(Open open, Conv conv, Close close, const char* to, const char* from, const std::string& in, size_t room) {
  auto cd = open(to, from);
  std::string buf(room, '\0');
  char* ip = const_cast<char*>(in.data());
  char* op = buf.data();
  size_t il = in.size(), ol = room;
  errno = 0;
  size_t rc = conv(cd, &ip, &il, &op, &ol);
  Outcome o{buf.substr(0, room - ol), rc, rc == static_cast<size_t>(-1) ? errno : 0, il};
  close(cd);
  return o;
}

TEST(MiniIconv, StopsWhereTheCLibraryStops) {
  const std::string u16le[] = {
      std::string("A\0\x2d\x4e", 4),          // "A中"
      std::string("\x3d\xd8\x00\xde", 4),     // a pair: U+1F600
      std::string("A\0\x00\xdc" "B\0", 6),    // a lone low surrogate
      std::string("A\0\x3d\xd8" "B\0", 6),    // a high one without its pair
      std::string("A\0\x3d\xd8", 4),          // cut after a high surrogate
      std::string("A\0B", 3),                 // an odd byte at the end
      std::string("\0\0\xff\xfe", 4),         // NUL and U+FEFF pass
  };
  const std::string u8[] = {
      "plain", "中文", "\xf0\x9f\x98\x80",  // four bytes
      "a\xc0\x80", "a\xe0\x80\x80",         // overlong
      "a\xed\xa0\x80",                      // a surrogate
      "a\xf4\x90\x80\x80",                  // past U+10FFFF
      "a\xe4\xb8", "a\x80", "a\xff",        // cut, stray, never valid
  };
  for (size_t room : {64u, 3u}) {  // 3: the output fills (E2BIG)
    for (const auto& s : u16le) {
      auto want = run(iconv_open, iconv, iconv_close, "UTF-8", "UTF-16LE", s, room);
      auto got = run(mini_iconv_open, mini_iconv, mini_iconv_close, "UTF-8", "UTF-16LE", s, room);
      EXPECT_EQ(got.out, want.out) << s.size() << " room " << room;
      EXPECT_EQ(got.rc, want.rc);
      EXPECT_EQ(got.err, want.err);
      EXPECT_EQ(got.inLeft, want.inLeft);
    }
    for (const auto& s : u8) {
      auto want = run(iconv_open, iconv, iconv_close, "UTF-16LE", "UTF-8", s, room);
      auto got = run(mini_iconv_open, mini_iconv, mini_iconv_close, "UTF-16LE", "UTF-8", s, room);
      EXPECT_EQ(got.out, want.out) << s << " room " << room;
      EXPECT_EQ(got.rc, want.rc) << s;
      EXPECT_EQ(got.err, want.err) << testing::PrintToString(s) << " room " << room;
      EXPECT_EQ(got.inLeft, want.inLeft) << s;
    }
  }
  EXPECT_EQ(mini_iconv_open("UTF-8", "GB18030"), reinterpret_cast<void*>(-1));
}

}  // namespace
