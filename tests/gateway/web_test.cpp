// The agent's web tools against stand-in servers on loopback: the guard, the
// client's limits, pages to Markdown, and the three search engines.

#include <zlib.h>

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio.hpp>
#include <functional>
#include <mutex>
#include <thread>

#include "core/json_value.hpp"
#include "core/zip_writer.hpp"
#include "html_markdown.hpp"
#include "web_client.hpp"
#include "web_guard.hpp"
#include "web_tools.hpp"

namespace zelvo::gateway {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// One connection of a stand-in server.
class Conn {
 public:
  explicit Conn(tcp::socket s) : s_(std::move(s)) {}
  // One request: the head and as much body as Content-Length says.
  std::string readRequest() {
    // Head and body collect in one string. If the peer closes early, the loop breaks and the
    // caller gets whatever had arrived, possibly nothing.
    std::string in;
    char buf[65536];
    // npos means the blank line has not been seen yet. need stays 0 unless a length is declared,
    // so a request without a body is complete as soon as its head is.
    size_t headerEnd = std::string::npos, need = 0;
    boost::system::error_code ec;
    while (true) {
      size_t n = s_.read_some(asio::buffer(buf), ec);
      if (ec || n == 0) break;
      in.append(buf, n);
      // The search covers all bytes so far, not just the last read, so a blank line split across
      // two reads is still found. Once found, the head is not parsed again.
      if (headerEnd == std::string::npos && (headerEnd = in.find("\r\n\r\n")) != std::string::npos) {
        // Header names are case-insensitive, so the match runs on a lowered copy; the request
        // itself is returned unchanged.
        std::string lower = in.substr(0, headerEnd);
        for (auto& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        size_t cl = lower.find("content-length:");
        // 15 is the length of "content-length:". stoul skips the space after it and stops at the
        // line end, so "content-length: 42" gives 42.
        need = cl == std::string::npos ? 0 : std::stoul(lower.substr(cl + 15));
      }
      // The 4 counts the blank line itself: a head ending at 100 with a declared body of 20 is
      // complete at 124 bytes.
      if (headerEnd != std::string::npos && in.size() >= headerEnd + 4 + need) break;
    }
    return in;
  }
  // false once the other side has gone.
  bool send(const std::string& data) {
    // With an error code the write does not throw when the client hangs up. Handlers that stream a
    // long body use the false result as their signal to stop.
    boost::system::error_code ec;
    asio::write(s_, asio::buffer(data), ec);
    return !ec;
  }

 private:
  // The connection owns its socket, so it closes when the worker thread that holds it finishes its
  // handler.
  tcp::socket s_;
};

// A loopback HTTP server: each request goes to the handler with its connection.
class StandIn {
 public:
  using Handler = std::function<void(Conn& c, const std::string& request)>;
  // readFirst false: the handler speaks first (the request is not read).
  explicit StandIn(Handler h, bool readFirst = true) : handler_(std::move(h)) {
    // The acceptor is listening before the constructor returns, so a test may connect at once
    // without waiting for the thread.
    acceptor_.open(tcp::v4());
    acceptor_.bind(tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    acceptor_.listen();
    port_ = acceptor_.local_endpoint().port();
    // The thread starts last, when the port is known and the acceptor is listening.
    thread_ = std::thread([this, readFirst] {
      while (true) {
        boost::system::error_code ec;
        // A fresh socket for each round, because the accepted one is moved into its worker.
        tcp::socket s(io_);
        acceptor_.accept(s, ec);
        // The flag is checked after accept returns, so the destructor's own wake-up connection
        // ends the loop instead of becoming a worker.
        if (ec || stopping_) return;
        std::lock_guard lock(mu_);
        // One thread per connection keeps a slow or endless handler from holding up the next
        // client. The lambda is mutable because the socket is moved out of its capture.
        workers_.emplace_back([this, readFirst, s = std::move(s)]() mutable {
          Conn c(std::move(s));
          // When the handler speaks first, an empty string is recorded and handed to it in place
          // of the request.
          const std::string in = readFirst ? c.readRequest() : std::string();
          {
            // The lock covers just the recording and is released before the handler runs. Since
            // the request is stored before it is answered, a test that has its reply will find the
            // request in the list.
            std::lock_guard l(mu_);
            requests_.push_back(in);
          }
          handler_(c, in);
        });
      }
    });
  }
  ~StandIn() {
    // This must come before the wake-up connection. Otherwise the accept loop could take that
    // connection for a client, go back to waiting, and leave the join below hanging.
    stopping_ = true;
    {
      // Wake the accept with a connection of our own.
      boost::system::error_code ec;
      tcp::socket poke(io_);
      // The error code form keeps a failed connect from throwing out of the destructor.
      poke.connect(tcp::endpoint(asio::ip::address_v4::loopback(), static_cast<unsigned short>(port_)), ec);
    }
    // The accept thread is joined first: once it has ended, no further worker can be added, so the
    // loop below sees them all.
    thread_.join();
    std::lock_guard lock(mu_);
    for (auto& w : workers_) w.join();
  }
  int port() const { return port_; }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Returns a copy made under the lock, so the caller can look through it while workers still
  // append.
  std::vector<std::string> requests() {
    std::lock_guard lock(mu_);
    return requests_;
  }

 private:
  Handler handler_;
  asio::io_context io_;
  tcp::acceptor acceptor_{io_};
  int port_ = 0;
  // Written by the destroying thread and read by the accept thread, hence atomic.
  std::atomic<bool> stopping_{false};
  // Guards requests_ and workers_, which the accept thread, the workers and the test thread share.
  std::mutex mu_;
  std::vector<std::string> requests_;
  std::vector<std::thread> workers_;
  std::thread thread_;
};

// For handlers that do not care whether the client is still there; the result is dropped.
void send(Conn& c, const std::string& s) { c.send(s); }

void reply(Conn& c, int status, const std::string& type, const std::string& body, const std::string& extra = "") {
  c.send("HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Type: " + type + "\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n" + extra + "Connection: close\r\n\r\n" + body);
}

// Takes what lies between the first two spaces of the request line: "GET /hop/5 HTTP/1.1" gives
// "/hop/5".
std::string target(const std::string& request) {
  size_t sp = request.find(' ');
  return request.substr(sp + 1, request.find(' ', sp + 1) - sp - 1);
}

// Needs a request whose head is complete; the 4 skips the blank line.
std::string bodyOf(const std::string& request) { return request.substr(request.find("\r\n\r\n") + 4); }

// Packs data, or, when data is empty, a run of that many zero bytes. The second form makes a huge
// body that is tiny on the wire.
std::string gzipOf(const std::string& data, size_t zeros = 0) {
  z_stream z{};
  // 15 is the largest window, and adding 16 tells zlib to write a gzip header and trailer instead
  // of its own wrapper.
  deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY);
  std::string out, in = data.empty() ? std::string(zeros, '\0') : data;
  char buf[65536];
  z.next_in = reinterpret_cast<Bytef*>(in.data());
  z.avail_in = static_cast<uInt>(in.size());
  int rc;
  // All input is supplied up front, so every call can ask to finish. The loop just drains the
  // output in pieces of up to 64 KiB until zlib reports the end of the stream.
  do {
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    rc = deflate(&z, Z_FINISH);
    // avail_out is the space left over, so the difference is what this round produced.
    out.append(buf, sizeof buf - z.avail_out);
  } while (rc != Z_STREAM_END);
  deflateEnd(&z);
  return out;
}

// A one-page PDF whose text is "Hello PDF world".
std::string tinyPdf() {
  // The object at index i is written as number i + 1, and the references inside rely on that
  // order: "4 0 R" is the content stream at index 3, "5 0 R" the font.
  std::vector<std::string> objs = {
      "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>",
      "", "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
  const std::string stream = "BT /F1 18 Tf 30 100 Td (Hello PDF world) Tj ET";
  // Filled in afterwards because the dictionary must state the exact byte length of the stream.
  objs[3] = "<< /Length " + std::to_string(stream.size()) + " >>\nstream\n" + stream + "\nendstream";
  std::string pdf = "%PDF-1.4\n";
  std::vector<size_t> at;
  for (size_t i = 0; i < objs.size(); ++i) {
    // The offset is taken before the object is appended, as the cross-reference table has to point
    // at its first byte.
    at.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objs[i] + "\nendobj\n";
  }
  const size_t xref = pdf.size();
  // The table also lists the free entry 0, so five objects give "0 6".
  pdf += "xref\n0 " + std::to_string(objs.size() + 1) + "\n0000000000 65535 f \n";
  for (size_t a : at) {
    char line[32];
    // Each entry has to be exactly 20 bytes: ten digits, a space, five digits, a space, the
    // letter, a space and the newline. Readers find entry n by multiplication.
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", a);
    pdf += line;
  }
  // startxref gives the byte offset of the table, which is where a reader begins before it follows
  // Root to the catalog.
  pdf += "trailer\n<< /Size " + std::to_string(objs.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

// A minimal document with a content type list and one paragraph. The text goes into the XML
// unescaped, so it must not contain markup characters.
std::string tinyDocx(const std::string& text) {
  ZipWriter z(1767225600);
  (void)z.add("[Content_Types].xml",
              R"(<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
              R"(<Default Extension="xml" ContentType="application/xml"/><Override PartName="/word/document.xml" )"
              R"(ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>)");
  (void)z.add("word/document.xml",
              R"(<?xml version="1.0"?><w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main">)"
              R"(<w:body><w:p><w:r><w:t>)" + text + "</w:t></w:r></w:p></w:body></w:document>");
  // A failed archive becomes an empty string, which then shows up as a failed text comparison in
  // the test.
  return z.finish().value_or("");
}

WebSettings loopbackSettings() {
  WebSettings s;
  s.enabled = true;
  s.sogou = true;
  s.whitelist = {"127.0.0.1/32"};
  return s;
}

// Yields the parsed result on success and a String value with the message otherwise, so tests tell
// a failure by its type. extra is spliced in after the URL and must start with a comma, as in
// ,"maxChars":4.
json::Value fetchJson(const WebTools& tools, const std::string& url, const std::string& extra = "") {
  ToolEnvironment env;
  env.skillExecutable = ZELVO_BIN;
  ToolResult r = tools.call(env, "web_fetch", R"({"url":")" + url + "\"" + extra + "}");
  auto v = json::parse(r.content);
  // A successful call whose content does not parse also falls through, and its raw text becomes
  // the value.
  if (r.ok && v) return *v;
  json::Value e;  // a failure: its text
  e.type = json::Value::Type::String;
  e.text = r.content;
  return e;
}

// An empty range in the table stands for a public address. The range lookup and the guard's
// refusal must agree on each row.
TEST(WebGuard, OnlyPublicAddressesAndListedRangesPass) {
  struct Case {
    std::string address, range;
  };
  const std::vector<Case> cases = {
      {"127.0.0.1", "loopback"}, {"127.255.1.2", "loopback"}, {"10.0.0.5", "private"}, {"172.16.0.1", "private"},
      {"172.31.255.255", "private"}, {"192.168.1.1", "private"}, {"169.254.169.254", "link-local"},
      {"100.64.0.1", "shared (CGNAT)"}, {"198.18.0.1", "benchmarking"}, {"198.19.255.1", "benchmarking"},
      {"0.0.0.0", "unspecified"}, {"224.0.0.1", "multicast"}, {"255.255.255.255", "broadcast"},
      {"240.0.0.1", "reserved"}, {"::", "unspecified"}, {"::1", "loopback"}, {"fe80::1", "link-local"},
      {"fc00::1", "unique-local"}, {"fd12:3456::1", "unique-local"}, {"fec0::1", "site-local"},
      {"ff02::1", "multicast"}, {"::ffff:127.0.0.1", "loopback"}, {"::ffff:a9fe:a9fe", "link-local"},
      {"::10.0.0.1", "private"}, {"2002:c0a8:0101::1", "private"}, {"2001:0:4136:e378:8000:63bf:f5ff:fffe", "private"},
      {"64:ff9b::7f00:1", "loopback"}, {"64:ff9b:1::a00:1", "private"}, {"2001:db8::5efe:192.168.0.1", "private"},
      // Public, also when carried inside IPv6.
      {"8.8.8.8", ""}, {"1.1.1.1", ""}, {"172.32.0.1", ""}, {"100.128.0.1", ""}, {"2606:4700::1111", ""},
      {"::ffff:8.8.8.8", ""}, {"2002:0808:0808::1", ""}, {"64:ff9b::808:808", ""},
  };
  NetworkGuard guard;
  for (const Case& c : cases) {
    auto a = parseIpAddress(c.address);
    // An assertion rather than an expectation, because the lines below dereference the result.
    ASSERT_TRUE(a) << c.address;
    EXPECT_EQ(nonPublicRange(*a), c.range) << c.address;
    EXPECT_EQ(guard.refusal(*a).empty(), c.range.empty()) << c.address;
  }
  // The exact wording matters, since the fetch tests look for this phrase inside their error
  // messages.
  EXPECT_EQ(guard.refusal(*parseIpAddress("10.0.0.5")), "blocked private or local address 10.0.0.5 (private)");
  // Too few or too many parts, a leading zero (which some parsers read as octal), a part over 255,
  // two "::" and a non-hex digit must fail outright, not be read as some other address.
  for (const char* bad : {"1.2.3", "1.2.3.4.5", "01.2.3.4", "256.1.1.1", "1::2::3", ":::", "1:2:3:4:5:6:7:8:9", "g::1"}) {
    EXPECT_FALSE(parseIpAddress(bad)) << bad;
  }
  // There are two zero runs of equal length here; the first is shortened and the second is written
  // out.
  EXPECT_EQ(ipAddressText(*parseIpAddress("2001:db8:0:0:1:0:0:1")), "2001:db8::1:0:0:1");

  // A bare address lists that single host. The name and the impossible /99 prefix are reported as
  // ignored, while the blank entry vanishes without a report.
  NetworkGuard listed({"10.1.0.0/16", "192.168.5.7", "fd00::/8", "intranet.example", "10.0.0.0/99", " "});
  EXPECT_EQ(listed.refusal(*parseIpAddress("10.1.200.3")), "");
  EXPECT_NE(listed.refusal(*parseIpAddress("10.2.0.1")), "");
  EXPECT_EQ(listed.refusal(*parseIpAddress("192.168.5.7")), "");
  EXPECT_NE(listed.refusal(*parseIpAddress("192.168.5.8")), "");
  EXPECT_EQ(listed.refusal(*parseIpAddress("fd00::9")), "");
  EXPECT_EQ(listed.ignored(), (std::vector<std::string>{"intranet.example", "10.0.0.0/99"}));
  // Letter case, a trailing dot and any labels in front make no difference; what counts is that
  // the last label is localhost.
  for (const char* h : {"localhost", "LOCALHOST.", "db.localhost", "a.b.Localhost"}) EXPECT_TRUE(isLocalhostName(h)) << h;
  EXPECT_FALSE(isLocalhostName("localhost.example.com"));
}

TEST(HtmlToMarkdown, ArticlesReadAsMarkdownWithoutThePageFurniture) {
  const std::string page = R"HTML(<!DOCTYPE html><html><head><title>通知 &amp; 公告</title>
<script>var x = "<p>not text</p>";</script><style>p{color:red}</style></head>
<body><header><a href="/">首页</a></header><nav><ul><li><a href="/a">导航</a></li></ul></nav>
<div class="cookie-banner">We use cookies</div><div id="ad-slot">广告</div>
<article><h1>通知 &amp; 公告</h1>
<p>第一段，<strong>重要</strong>与<em>强调</em>，见<a href="/docs/a.html">附件</a>和<a href="javascript:alert(1)">脚本</a>。</p>
<ul><li>甲<ul><li>甲一</li><li>甲二</li></ul></li><li>乙</ul>
<ol start="3"><li>三<li>四</ol>
<table><tr><th>项目</th><th>金额</th></tr><tr><td>差旅 | 住宿</td><td>1,200</td></tr><tr><td colspan="2">合计</td></tr></table>
<pre><code>a &lt; b
  indented</code></pre>
<blockquote><p>引用一</p><p>引用二</p></blockquote>
<p><img src="data:image/png;base64,AAA" alt="x"><img src="/logo.png" alt="标志">&#x4E2D;&#25991;&nbsp;&copy;</p>
</article><aside>相关阅读</aside><form><input name=q></form><footer>版权所有</footer></body></html>)HTML";
  auto base = parseWebUrl("https://news.example.cn/2026/notice.html");
  // The conversion holds a pointer to the base address, so base has to stay alive until it is
  // done.
  HtmlConversion md{true, &*base};
  // The title equals the h1 and appears once. The javascript link keeps its words but loses its
  // target, the data image shrinks to its alt text "x", a pipe in a cell is escaped, and
  // colspan="2" is filled up with an empty cell.
  EXPECT_EQ(htmlToMarkdown(page, md),
            "# 通知 & 公告\n\n"
            "第一段，**重要**与*强调*，见[附件](https://news.example.cn/docs/a.html)和脚本。\n\n"
            "- 甲\n  - 甲一\n  - 甲二\n- 乙\n\n"
            "3. 三\n4. 四\n\n"
            "| 项目 | 金额 |\n| --- | --- |\n| 差旅 \\| 住宿 | 1,200 |\n| 合计 |  |\n\n"
            "```\na < b\n  indented\n```\n\n"
            "> 引用一\n>\n> 引用二\n\n"
            "x![标志](https://news.example.cn/logo.png)中文 ©");
  // The plain form without a base address: emphasis marks and link targets go, and table cells are
  // parted by tabs.
  const std::string plain = htmlToMarkdown(page, HtmlConversion{false, nullptr});
  EXPECT_NE(plain.find("第一段，重要与强调，见附件和脚本。"), std::string::npos) << plain;
  EXPECT_NE(plain.find("项目\t金额"), std::string::npos) << plain;
  // One sample from each part that must vanish: nav, header, the cookie banner, the ad slot,
  // aside, footer, script and style.
  for (const char* gone : {"导航", "首页", "cookies", "广告", "相关阅读", "版权所有", "not text", "color"}) {
    EXPECT_EQ(plain.find(gone), std::string::npos) << gone;
  }
  // Broken markup still reads.
  EXPECT_EQ(htmlToMarkdown("<p>a<b>b<p>c</i> 1 < 2 &bogus; &amp"), "a**b**\n\nc 1 < 2 &bogus; &");
  // An unclosed script swallows the rest of the input, so nothing of it may leak out as text.
  EXPECT_EQ(htmlToMarkdown("<div><script>never closed"), "");
  // Endless nesting and stray end tags stay linear.
  std::string deep;
  for (int i = 0; i < 200000; ++i) deep += "<span><b>";
  deep += "x";
  for (int i = 0; i < 200000; ++i) deep += "</i>";
  // There is no clock here. With 400,000 elements open, a conversion that recursed per element or
  // rescanned the open ones for each stray end tag would be likely to overflow the stack or stall.
  EXPECT_EQ(htmlToMarkdown(deep).substr(0, 2), "**");
}

TEST(WebCharset, ChinesePagesInLegacyCharsetsReadAsUtf8) {
  const std::string gbk = "\xD6\xD0\xCE\xC4";  // 中文
  // The same two characters as above, in Big5 bytes.
  const std::string big5 = "\xA4\xA4\xA4\xE5";
  struct Case {
    std::string contentType, body, want;
  };
  // The charset comes from the header, from either form of meta tag, from a byte order mark, or
  // from the bytes themselves. In the long last case "<p>" takes three bytes and each character
  // two, so a cut at byte 4096 lands inside a character, and that must not spoil the guess.
  const std::vector<Case> cases = {
      {"text/html; charset=GBK", "<p>" + gbk + "</p>", "中文"},
      {"text/html", "<meta charset=\"gb2312\"><p>" + gbk + "</p>", "中文"},
      {"text/html", R"(<meta http-equiv="Content-Type" content="text/html; charset=big5"><p>)" + big5 + "</p>", "中文"},
      {"text/html", "<p>" + gbk + "</p>", "中文"},  // undeclared: sniffed
      {"text/html; charset=utf-8", "<p>" + gbk + "</p>", "中文"},  // mislabelled
      {"text/html", "\xEF\xBB\xBF<p>中文</p>", "中文"},
      // A whole page of it: the charset sniffing reads its first 4 KiB.
      {"text/html", "<p>" + [&] { std::string s; for (int i = 0; i < 3000; ++i) s += gbk; return s; }() + "</p>",
       [] { std::string s; for (int i = 0; i < 3000; ++i) s += "中文"; return s; }()},
  };
  for (const Case& c : cases) {
    // The charset is settled first and the body then decoded to UTF-8, because the HTML conversion
    // works on decoded text. The name found is printed with a mismatch.
    const std::string cs = declaredCharset(c.contentType, c.body, true);
    EXPECT_EQ(htmlToMarkdown(decodeWebText(c.body, cs)), c.want) << c.contentType << " " << cs;
  }
}

TEST(WebFetch, PagesAndDocumentsComeBackAsTextWithinTheLimits) {
  // Menu and footer surround the table so that the expected text also shows they were dropped.
  const std::string table = "<html><head><title>T</title></head><body><nav>menu</nav><table><tr><th>a</th><th>b</th>"
                            "</tr><tr><td>1</td><td>2</td></tr></table><footer>foot</footer></body></html>";
  StandIn site([&](Conn& conn, const std::string& req) {
    const std::string t = target(req);
    if (t == "/gbk") return reply(conn, 200, "text/html; charset=gbk", "<title>\xD6\xD0\xCE\xC4</title><p>\xC4\xE3\xBA\xC3</p>");
    if (t == "/table") return reply(conn, 200, "text/html", table);
    if (t == "/gz") return reply(conn, 200, "text/html", gzipOf("<p>packed</p>"), "Content-Encoding: gzip\r\n");
    // Sent with a generic type on purpose: the expected "pdf" extractor cannot come from the
    // Content-Type header.
    if (t == "/report.pdf") return reply(conn, 200, "application/octet-stream", tinyPdf());
    if (t == "/doc") {
      return reply(conn, 200, "application/vnd.openxmlformats-officedocument.wordprocessingml.document", tinyDocx("网页里的文档"));
    }
    if (t == "/json") return reply(conn, 200, "application/json", R"({"a":1})");
    if (t == "/missing") return reply(conn, 404, "text/html", "<p>没有</p>");
    // 64 MiB of zeros pack at roughly a thousand to one, so the body on the wire stays well under
    // the 1 MiB limit. The refusal has to come from counting unpacked bytes.
    if (t == "/bomb") return reply(conn, 200, "text/html", gzipOf("", 64u << 20), "Content-Encoding: gzip\r\n");
    if (t == "/endless") {
      // A chunked reply declares no total length, so the client cannot refuse it up front and has
      // to count while reading.
      send(conn, "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nTransfer-Encoding: chunked\r\n\r\n");
      // Chunk sizes are hexadecimal: 10000 is 65536 bytes, the same as the 0x10000 letters that
      // follow.
      const std::string chunk = "10000\r\n" + std::string(0x10000, 'x') + "\r\n";
      for (int i = 0; i < 4096 && conn.send(chunk); ++i) {
      }
      return;
    }
    if (t.starts_with("/hop/")) {
      // Counts down one redirect at a time: /hop/5 redirects five times before "arrived", /hop/6
      // would need a sixth.
      int n = std::stoi(t.substr(5));
      if (n == 0) return reply(conn, 200, "text/plain", "arrived");
      return reply(conn, 302, "text/plain", "", "Location: /hop/" + std::to_string(n - 1) + "\r\n");
    }
    if (t == "/to-private") return reply(conn, 301, "text/plain", "", "Location: http://10.0.0.5/admin\r\n");
    reply(conn, 404, "text/plain", "no");
  });
  WebSettings s = loopbackSettings();
  // 1 << 20 is 1048576, the number quoted in the refusals below.
  s.fetchLimit = 1 << 20;
  WebTools tools(s);
  const std::string b = site.base();

  json::Value v = fetchJson(tools, b + "/gbk");
  // This page has no heading of its own, so its title becomes one.
  EXPECT_EQ(v.stringAt("text"), "# 中文\n\n你好");
  EXPECT_EQ(v.stringAt("extractor"), "markdown");
  v = fetchJson(tools, b + "/table");
  EXPECT_EQ(v.stringAt("text"), "# T\n\n| a | b |\n| --- | --- |\n| 1 | 2 |");
  EXPECT_EQ(fetchJson(tools, b + "/gz").stringAt("text"), "packed");
  v = fetchJson(tools, b + "/report.pdf");
  EXPECT_EQ(v.stringAt("extractor"), "pdf");
  EXPECT_NE(v.stringAt("text").find("Hello PDF world"), std::string::npos) << v.stringAt("text");
  v = fetchJson(tools, b + "/doc");
  EXPECT_EQ(v.stringAt("extractor"), "docx");
  EXPECT_EQ(v.stringAt("text"), "网页里的文档");
  EXPECT_EQ(fetchJson(tools, b + "/json").stringAt("extractor"), "json");
  v = fetchJson(tools, b + "/missing");
  // Asserted first because the next line dereferences the field. An error page still counts as a
  // successful fetch, with its status and text passed on.
  ASSERT_NE(v.find("status"), nullptr);
  EXPECT_EQ(v.find("status")->text, "404");
  EXPECT_EQ(v.stringAt("text"), "没有");
  // maxChars cuts between characters, and says so.
  v = fetchJson(tools, b + "/gbk", R"(,"maxChars":4)");
  // The limit counts characters, not bytes: "#", the space and two Chinese characters make 4,
  // although they take 8 bytes in UTF-8.
  EXPECT_EQ(v.stringAt("text"), "# 中文");
  EXPECT_EQ(v.find("truncated")->type, json::Value::Type::Bool);
  EXPECT_EQ(v.find("length")->text, "4");
  // Five redirects are the most that still pass; the table below shows the sixth refused.
  EXPECT_EQ(fetchJson(tools, b + "/hop/5").stringAt("text"), "arrived");

  struct Refused {
    std::string path, says;
  };
  for (const Refused& r : std::vector<Refused>{
           {"/bomb", "larger than the limit of 1048576 bytes (after decompression)"},
           {"/endless", "larger than the limit of 1048576 bytes"},
           {"/hop/6", "stopped after 5 redirects"},
           {"/to-private", "blocked private or local address 10.0.0.5"},
       }) {
    // The time bound checks that the client gives up at its limit instead of reading an oversized
    // reply to the end.
    const auto started = std::chrono::steady_clock::now();
    json::Value e = fetchJson(tools, b + r.path);
    // fetchJson returns a String value just when the call failed or its content did not parse.
    EXPECT_EQ(e.type, json::Value::Type::String) << r.path;
    EXPECT_NE(e.text.find(r.says), std::string::npos) << r.path << ": " << e.text;
    EXPECT_LT(std::chrono::steady_clock::now() - started, 20s) << r.path;
  }
}

TEST(WebFetch, TheGuardHoldsForLiteralsRedirectsNamesAndProxies) {
  StandIn site([&](Conn& conn, const std::string& req) {
    const std::string t = target(req);
    // Whatever follows "/go?" becomes the Location, so this one server can redirect to any address
    // in the table.
    if (t.starts_with("/go?")) return reply(conn, 302, "text/plain", "", "Location: " + t.substr(4) + "\r\n");
    reply(conn, 200, "text/plain", "reached " + t);
  });
  WebTools tools(loopbackSettings());
  const std::string port = std::to_string(site.port());
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"http://localhost:" + port + "/", "blocked local host name localhost"},
      {"http://app.localhost:" + port + "/", "blocked local host name"},
      {"http://127.0.0.2:" + port + "/", "127.0.0.2 (loopback)"},
      {"http://[::1]:" + port + "/", "::1 (loopback)"},
      {"http://[::ffff:127.0.0.2]:" + port + "/", "(loopback)"},
      {"http://10.0.0.5/", "10.0.0.5 (private)"},
      {"http://172.16.3.4/", "(private)"},
      {"http://192.168.0.1/", "(private)"},
      {"http://169.254.169.254/latest/meta-data/", "(link-local)"},
      {"http://100.64.1.1/", "(shared (CGNAT))"},
      {"http://198.18.0.1/", "(benchmarking)"},
      {"http://0.0.0.0:" + port + "/", "(unspecified)"},
      {"http://224.0.0.1/", "(multicast)"},
      {"http://240.0.0.1/", "(reserved)"},
      {"http://[fd00::1]/", "(unique-local)"},
      {"http://[fe80::1]/", "(link-local)"},
      {"http://[2002:7f00:1::]/", "(loopback)"},
      {"http://[64:ff9b::a00:5]/", "(private)"},
  };
  for (const auto& [url, says] : refused) {
    json::Value direct = fetchJson(tools, url);
    EXPECT_NE(direct.text.find(says), std::string::npos) << url << ": " << direct.text;
    json::Value redirected = fetchJson(tools, site.base() + "/go?" + url);
    EXPECT_NE(redirected.text.find(says), std::string::npos) << "via redirect " << url << ": " << redirected.text;
  }
  // Schemes other than http and https are refused, and so is a URL that carries a user name and
  // password.
  for (const char* bad : {"file:///etc/passwd", "ftp://example.com/", "http://user:pw@example.com/", "gopher://x"}) {
    EXPECT_EQ(fetchJson(tools, bad).type, json::Value::Type::String) << bad;
  }

  // Names: the address the lookup answers is the address checked and used.
  auto resolver = [](const std::string& host) -> Result<std::vector<IpAddress>> {
    if (host == "rebind.example") return std::vector<IpAddress>{*parseIpAddress("192.168.1.10")};
    // The first answer is refused and the second is listed, so the fetch succeeds just when
    // refused addresses are skipped and the remaining one is used.
    if (host == "mixed.example") return std::vector<IpAddress>{*parseIpAddress("10.9.9.9"), *parseIpAddress("127.0.0.1")};
    return Error("no such host " + host);
  };
  // The resolver passed in answers the lookups, so these made-up names need no DNS.
  WebTools named(loopbackSettings(), resolver);
  EXPECT_NE(fetchJson(named, "http://rebind.example:" + port + "/").text.find("192.168.1.10 (private)"), std::string::npos);
  EXPECT_EQ(fetchJson(named, "http://mixed.example:" + port + "/x").stringAt("text"), "reached /x");
  // The connection goes to a number, yet the Host header still carries the name, as servers with
  // several sites need. The last request is this one because the refused name did not get as far
  // as the server.
  EXPECT_NE(site.requests().back().find("Host: mixed.example:" + port), std::string::npos);

  // Through a proxy: the proxy is asked for the vetted address by number,
  // and never for a refused one.
  std::vector<std::string> asked;
  // The proxy's handler runs on worker threads, so the list it appends to needs its own lock.
  std::mutex mu;
  StandIn proxy([&](Conn& conn, const std::string& req) {
    {
      std::lock_guard l(mu);
      asked.push_back(req.substr(0, req.find("\r\n")));
    }
    // Any other target, including the host name in place of its address, gets a 403 and would fail
    // the "tunnelled" check below.
    if (!req.starts_with("CONNECT 127.0.0.1:" + port + " ")) return reply(conn, 403, "text/plain", "no");
    // Sent bare instead of through reply, because the connection has to stay open: the client's
    // real request follows on it.
    send(conn, "HTTP/1.1 200 Connection established\r\n\r\n");
    // Reads the request inside the tunnel from the same connection. Its path in the answer proves
    // that it passed through here.
    const std::string inner = conn.readRequest();
    reply(conn, 200, "text/plain", "tunnelled " + target(inner));
  });
  WebSettings viaProxy = loopbackSettings();
  viaProxy.proxy = proxy.base();
  WebTools proxied(viaProxy, resolver);
  EXPECT_EQ(fetchJson(proxied, "http://mixed.example:" + port + "/p").stringAt("text"), "tunnelled /p");
  EXPECT_NE(fetchJson(proxied, "http://10.0.0.5/").text.find("blocked private or local address 10.0.0.5"),
            std::string::npos);
  EXPECT_NE(fetchJson(proxied, "http://rebind.example/").text.find("192.168.1.10"), std::string::npos);
  std::lock_guard l(mu);
  // Three fetches were made but the proxy was asked once: both refused addresses were stopped
  // before it was contacted.
  EXPECT_EQ(asked, (std::vector<std::string>{"CONNECT 127.0.0.1:" + port + " HTTP/1.1"}));
}

// HTTPS takes the same vetted connection: a peer that does not speak TLS is
// a clear error, soon; a refused address is refused before any handshake.
TEST(WebFetch, HttpsUsesTheVettedConnectionAndChecksItsPeer) {
  // The handler must speak first here. A TLS greeting holds no HTTP blank line, so waiting for a
  // full request could block both sides.
  StandIn plain([&](Conn& conn, const std::string&) { reply(conn, 200, "text/plain", "not TLS"); }, false);
  WebTools tools(loopbackSettings());
  const auto started = std::chrono::steady_clock::now();
  json::Value e = fetchJson(tools, "https://127.0.0.1:" + std::to_string(plain.port()) + "/");
  EXPECT_NE(e.text.find("TLS handshake with 127.0.0.1"), std::string::npos) << e.text;
  // The plain-text answer must end the handshake promptly, not leave it waiting for a timeout.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
  EXPECT_NE(fetchJson(tools, "https://10.0.0.5/").text.find("blocked private or local address 10.0.0.5"),
            std::string::npos);
  // The whitelist names an IPv4 address, so ::1 is still refused although it is loopback too.
  EXPECT_NE(fetchJson(tools, "https://[::1]:" + std::to_string(plain.port()) + "/").text.find("::1 (loopback)"),
            std::string::npos);
}

TEST(WebSearch, EachEngineIsAskedInItsShapeAndItsFailuresAreClear) {
  const std::string sogouPage =
      R"(<html><body><div class="vrResult"><a class=resultLink href="/link?url=https%3A%2F%2Fexample.com%2Fa%3Fx%3D1&amp;id=1" )"
      R"(id="sogou_vr_1_1"><em>天气</em>预报 &amp; 今天</a><div class="clamp3">北京 <b>晴</b></div></div>)"
      R"(<a class=resultLink href="/link?url=https%3A%2F%2Fexample.org%2F" id="sogou_vr_2_1">第二条</a>)"
      R"(<a class=resultLink href="/link?url=https%3A%2F%2Fexample.com%2Fa%3Fx%3D1" id="sogou_vr_3_1">重复</a>)"
      R"(<a class=resultLink href="/nourl" id="sogou_vr_4_1">无地址</a>)" +
      std::string(300, ' ') + "</body></html>";
  std::atomic<int> mode{0};
  StandIn engines([&](Conn& conn, const std::string& req) {
    const std::string t = target(req);
    // Answered ahead of the switch, so the failure modes affect just the two JSON engines.
    if (t.starts_with("/sogou")) return reply(conn, 200, "text/html; charset=utf-8", sogouPage);
    switch (mode.load()) {
      // The error body repeats the API key, as a service might, so the test can check that it is
      // masked.
      case 1: return reply(conn, 401, "application/json", R"({"error":"bad key sk-glm-secret"})");
      case 2:
        return reply(conn, 429, "application/json", R"({"error":{"code":"1113","message":"余额不足或无可用资源包,请充值。"}})");
      // A failure reported with HTTP 200: the client has to look at the code in the body as well
      // as the status.
      case 3: return reply(conn, 200, "application/json", R"({"code":216003,"message":"quota exceeded"})");
      // Sleeps longer than the 700 ms search timeout set below, so the client gives up before the
      // answer comes.
      case 4: std::this_thread::sleep_for(1500ms); return reply(conn, 200, "application/json", "{}");
      default: break;
    }
    if (t == "/glm") {
      return reply(conn, 200, "application/json",
                   R"({"id":"1","search_result":[{"title":"GLM 标题","link":"https://glm.example/1","content":"内容一"}]})");
    }
    reply(conn, 200, "application/json",
          R"({"request_id":"r","references":[{"title":"百度标题","url":"https://baidu.example/1","content":"摘要"},)"
          R"({"title":"二","url":"https://baidu.example/2","content":""}]})");
  });
  WebSettings s = loopbackSettings();
  s.sogouUrl = engines.base() + "/sogou";
  s.glmUrl = engines.base() + "/glm";
  s.glm = s.baidu = true;
  s.glmKey = "sk-glm-secret";
  s.baiduUrl = engines.base() + "/baidu";
  s.baiduKey = "bd-secret";
  s.searchTimeout = s.baiduTimeout = 700ms;
  ToolEnvironment env;
  // Builds new tools for every search, so changes made to the settings between calls take effect.
  auto search = [&](const WebSettings& settings, const std::string& args) {
    return WebTools(settings).call(env, "web_search", args);
  };

  ToolResult r = search(s, R"({"query":"天气 北京","count":5,"range":"w"})");
  ASSERT_TRUE(r.ok) << r.content;
  EXPECT_EQ(r.content,
            "Results for: 天气 北京 (via Sogou)\n"
            "1. 天气预报 & 今天\n   https://example.com/a?x=1\n   北京 晴\n"
            "2. 第二条\n   https://example.org/\n");
  // The repeated address and the link without one are left out, which leaves two of the four.
  EXPECT_EQ(r.sources.size(), 2u);
  // The time range travels as words added to the query: the last encoded part reads 最近一周, the past
  // week. Spaces become plus signs.
  EXPECT_NE(engines.requests()[0].find("GET /sogou?keyword=%E5%A4%A9%E6%B0%94+%E5%8C%97%E4%BA%AC+%E6%9C%80%E8%BF%91%E4%B8%80%E5%91%A8&p=1&v=5 "),
            std::string::npos) << engines.requests()[0];
  EXPECT_NE(engines.requests()[0].find("iPhone"), std::string::npos);

  s.provider = "glm_search";
  r = search(s, R"({"query":"q","count":3,"range":"m"})");
  EXPECT_EQ(r.content, "Results for: q (via GLM Search)\n1. GLM 标题\n   https://glm.example/1\n   内容一\n");
  std::string req = engines.requests().back();
  EXPECT_NE(req.find("POST /glm "), std::string::npos);
  EXPECT_NE(req.find("Authorization: Bearer sk-glm-secret"), std::string::npos);
  // The whole body is compared as text, so the order of its fields matters as well. The range "m"
  // is sent as "oneMonth".
  EXPECT_EQ(bodyOf(req), R"({"search_query":"q","search_engine":"search_std","search_intent":false,"count":3,)"
                         R"("search_recency_filter":"oneMonth","content_size":"medium"})");

  s.provider = "baidu_search";
  s.baiduMax = 1;  // caps the count
  r = search(s, R"({"query":"q","count":4,"range":"d"})");
  EXPECT_EQ(r.content, "Results for: q (via Baidu Search)\n1. 百度标题\n   https://baidu.example/1\n   摘要\n");
  EXPECT_EQ(bodyOf(engines.requests().back()),
            R"({"messages":[{"role":"user","content":"q"}],"search_source":"baidu_search_v2",)"
            R"("resource_type_filter":[{"type":"web","top_k":1}],"search_recency_filter":"week"})");

  struct Failure {
    int mode;
    std::string provider, says;
  };
  for (const Failure& f : std::vector<Failure>{
           {1, "glm_search", "GLM Search search failed: HTTP 401: {\"error\":\"bad key ****\"}"},
           {2, "glm_search", "HTTP 429: {\"error\":{\"code\":\"1113\",\"message\":\"余额不足或无可用资源包,请充值。\"}}"},
           {3, "baidu_search", "Baidu Search search failed: code 216003: quota exceeded"},
           {4, "glm_search", "timed out"},
       }) {
    mode = f.mode;
    s.provider = f.provider;
    r = search(s, R"({"query":"q"})");
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.content.find(f.says), std::string::npos) << r.content;
    EXPECT_EQ(r.content.find("sk-glm-secret"), std::string::npos);
  }
  // Back to normal answers, so that the checks below fail for their settings and not because of
  // the server.
  mode = 0;
  // A copy, so s keeps its keys for the last check. Its provider is still glm_search from the
  // final failure row, which is why the message names GLM Search.
  WebSettings none = s;
  none.sogou = false;
  none.glmKey = none.baiduKey = "";
  r = search(none, R"({"query":"q"})");
  EXPECT_NE(r.content.find("GLM Search needs an API key"), std::string::npos) << r.content;
  EXPECT_FALSE(WebTools(none).offersSearch());
  // These settings are complete, so the complaint can only be about the unknown range letter.
  EXPECT_NE(search(s, R"({"query":"q","range":"x"})").content.find("range must be one of"), std::string::npos);
}

TEST(WebSearch, TheEngineIsANamedReadyOneElseSogouBaiduGlm) {
  struct Case {
    std::string provider;
    bool sogou, baidu, baiduKey, glm, glmKey;
    SearchEngine want;
  };
  using E = SearchEngine;
  // The fields are the provider, then the switches and keys, then the expected engine. A named
  // engine wins if it is switched on and has the key it needs; otherwise the order is Sogou,
  // Baidu, GLM.
  const std::vector<Case> cases = {
      {"auto", true, true, true, true, true, E::Sogou},
      {"", false, true, true, true, true, E::Baidu},
      {"auto", false, true, false, true, true, E::Glm},
      {"glm_search", true, true, true, true, true, E::Glm},
      {"glm_search", true, true, true, true, false, E::Sogou},  // named but without a key
      {"baidu_search", false, true, true, false, false, E::Baidu},
      {"sogou", false, true, true, true, true, E::Baidu},  // named but off
      {"auto", false, false, true, false, true, E::None},
      {"auto", false, true, false, true, false, E::None},
  };
  for (const Case& c : cases) {
    WebSettings s;
    s.enabled = true;
    // An empty provider is turned into "auto" here, so that row runs like the others marked auto.
    s.provider = c.provider.empty() ? "auto" : c.provider;
    s.sogou = c.sogou;
    s.baidu = c.baidu;
    // Both addresses are filled in for every row, which leaves the switches and keys to decide the
    // outcome.
    s.baiduUrl = s.glmUrl = "https://x.example/";
    s.baiduKey = c.baiduKey ? "k" : "";
    s.glm = c.glm;
    s.glmKey = c.glmKey ? "k" : "";
    EXPECT_EQ(chooseEngine(s), c.want) << c.provider << c.sogou << c.baidu << c.baiduKey << c.glm << c.glmKey;
    // With web access off as a whole, no engine may be chosen, whatever the row says.
    s.enabled = false;
    EXPECT_EQ(chooseEngine(s), E::None);
  }
  // The host, the model and the flag must all fit. Each line below changes one or more of them and
  // expects a refusal.
  EXPECT_TRUE(nativeWebSearch("https://api.openai.com/v1", "gpt-4o-search-preview", true));
  EXPECT_FALSE(nativeWebSearch("https://api.openai.com/v1", "gpt-4o-search-preview", false));
  EXPECT_FALSE(nativeWebSearch("https://api.openai.com/v1", "gpt-4o", true));  // would refuse the option
  // The host merely begins with the expected name and belongs to another domain, so comparing a
  // prefix would not be enough.
  EXPECT_FALSE(nativeWebSearch("https://api.openai.com.evil.example/v1", "gpt-4o-search-preview", true));
  EXPECT_FALSE(nativeWebSearch("https://open.bigmodel.cn/api/paas/v4", "glm-4-search", true));
}

}  // namespace
}  // namespace zelvo::gateway
