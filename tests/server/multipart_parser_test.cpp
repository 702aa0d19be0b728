// The upload's multipart parser and the pieces of a request's head the
// server reads itself: bodies as real clients lay them out, fed cut at every
// place (a delimiter split across two reads), and bodies that are malformed.
#ifndef _WIN32
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "multipart_parser.h"
#include "url_text.h"

namespace jexprint::server {
namespace {

// What one run of a body through the parser gave. `parts[i]` and `contents[i]` belong to the same
// part, because the part callback in `Parse` appends to both.
struct Parsed {
  std::vector<MultipartPart> parts;
  std::vector<std::string> contents;
  // Starts true because a body with no bytes never reaches `Feed`: such a body counts as not
  // refused, only as not finished.
  bool ok = true;
  // Kept apart from `ok`: a body that merely breaks off is taken by every `Feed` and yet is not
  // finished.
  bool finished = false;
  std::string error;
};

// Feeds `body` in pieces of the given sizes (the last one repeated).
Parsed Parse(const std::string& boundary, const std::string& body, const std::vector<size_t>& pieces) {
  Parsed parsed;
  // The callbacks write into `parsed` by reference, and each returns true, so a false from `Feed`
  // here comes from the body and not from the receiver.
  MultipartParser parser(boundary, {[&](const MultipartPart& part) {
                                      parsed.parts.push_back(part);
                                      // Gives the part its entry before any data comes, so a part
                                      // without data still has a content, and the data callback
                                      // has a `back()` to append to.
                                      parsed.contents.emplace_back();
                                      return true;
                                    },
                                    [&](const char* data, size_t length) {
                                      // Appends rather than assigns, since the data of one part
                                      // may come in several calls when the body is cut.
                                      parsed.contents.back().append(data, length);
                                      return true;
                                    },
                                    [] { return true; }});
  size_t at = 0;
  for (size_t i = 0; at < body.size() && parsed.ok; ++i) {
    // `pieces` must not be empty, and its last size must not be 0, or `at` would stop moving. With
    // a body of 100 bytes and pieces {30, 100}, the first turn feeds 30 and the second min(70,
    // 100) = 70.
    const size_t length = std::min(body.size() - at, pieces[std::min(i, pieces.size() - 1)]);
    parsed.ok = parser.Feed(body.data() + at, length);
    at += length;
  }
  // Asked even after a refused `Feed`; the malformed bodies below expect false from it then.
  parsed.finished = parser.Finish();
  parsed.error = parser.error();
  return parsed;
}

// PrusaSlicer through libcurl's MIME API: the fields first, then the file.
std::string PrusaSlicerBody(const std::string& boundary, const std::string& job) {
  // The line end before each delimiter belongs to the delimiter and not to the data, so the first
  // part is "true" with nothing after it.
  return "--" + boundary + "\r\nContent-Disposition: form-data; name=\"print\"\r\n\r\ntrue\r\n--" + boundary +
         "\r\nContent-Disposition: form-data; name=\"path\"\r\n\r\n\r\n--" + boundary +
         "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"part.gcode\"\r\nContent-Type: "
         "application/octet-stream\r\n\r\n" +
         job + "\r\n--" + boundary + "--\r\n";
}

// Cura through Qt: path, the file, then select and print after it, each part
// with a Content-Type; a preamble and an epilogue a parser must skip.
std::string CuraBody(const std::string& boundary, const std::string& job) {
  // Stands before the first delimiter, so it must not show up as a part or as data.
  std::string body = "this preamble is not a part\r\n";
  const auto part = [&](const std::string& disposition, const std::string& type, const std::string& data) {
    body += "--" + boundary + "\r\nContent-Disposition: form-data; " + disposition + "\r\nContent-Type: " + type +
            "\r\n\r\n" + data + "\r\n";
  };
  part("name=\"path\"", "text/plain", "");
  part("name=\"file\"; filename=\"tower.gcode\"", "application/octet-stream", job);
  part("name=\"select\"", "text/plain", "true");
  part("name=\"print\"", "text/plain", "true");
  // The two spaces after the closing delimiter are padding the parser has to accept; the text
  // after them must not open another part.
  return body + "--" + boundary + "--  \r\nand an epilogue\r\n";
}

TEST(multipart_parser, slicers_bodies_cut_at_every_place_give_the_same_parts) {
  // A job with what looks like a delimiter but is not one: a line of dashes
  // and the boundary without its line end before it.
  const std::string boundary = "boundary_.oOo._MTY0NjE4NzQ0Nzg4MjUxMDI1NTg4MTE1MjM2NzQ=";
  // The near misses: one dash instead of two before the boundary, then a true start of a delimiter
  // that goes wrong only after 20 characters of the boundary, so bytes matched so far must come
  // back as data. The job ends in a lone CR, which the delimiter's own CR LF follows: the parser
  // has to begin its match again at the second CR and keep the first as data.
  const std::string job = "G28\r\n; ------\r\n-" + boundary + "\r\n\r\n--" + boundary.substr(0, 20) +
                          "\r\nG1 X10 Y10\r\n\r";
  struct Case {
    const char* what;
    std::string body;
    std::vector<std::string> names;
    std::vector<std::string> contents;
  } cases[] = {
      {"PrusaSlicer", PrusaSlicerBody(boundary, job), {"print", "path", "file"}, {"true", "", job}},
      {"Cura", CuraBody(boundary, job), {"path", "file", "select", "print"}, {"", job, "true", "true"}},
  };
  for (const Case& c : cases) {
    // Runs from single bytes, where every delimiter is split at each of its places, up to the
    // whole body in one call.
    for (size_t piece = 1; piece <= c.body.size(); ++piece) {
      SCOPED_TRACE(std::string(c.what) + ", pieces of " + std::to_string(piece));
      const Parsed parsed = Parse(boundary, c.body, {piece});
      ASSERT_TRUE(parsed.ok) << parsed.error;
      ASSERT_TRUE(parsed.finished);
      // An assertion that ends the test, since the loop below indexes `parts` and `contents` by
      // the expected count.
      ASSERT_EQ(parsed.parts.size(), c.names.size());
      for (size_t i = 0; i < c.names.size(); ++i) {
        EXPECT_EQ(parsed.parts[i].name, c.names[i]);
        EXPECT_EQ(parsed.contents[i], c.contents[i]);
      }
    }
    // One cut at each place, the rest in one piece.
    for (size_t cut = 1; cut < c.body.size(); ++cut) {
      // Starts at 1 and stops before the end, so both pieces have at least one byte.
      SCOPED_TRACE(std::string(c.what) + ", cut at " + std::to_string(cut));
      const Parsed parsed = Parse(boundary, c.body, {cut, c.body.size()});
      ASSERT_TRUE(parsed.ok && parsed.finished) << parsed.error;
      // Finds the file by the number of parts: third of PrusaSlicer's three, second of Cura's
      // four.
      EXPECT_EQ(parsed.contents[c.names.size() == 3 ? 2 : 1], job);
    }
  }
}

TEST(multipart_parser, part_headers_give_the_name_the_file_name_and_the_type) {
  const std::string boundary = "b";
  const struct {
    std::string disposition;
    std::string name, filename;
    // Tells a file name that is given but empty from one that is not given at all; `filename`
    // alone is empty in both cases.
    bool hasFilename;
  } cases[] = {
      {"form-data; name=\"file\"; filename=\"part.gcode\"", "file", "part.gcode", true},
      {"form-data; name=file; filename=part.gcode", "file", "part.gcode", true},
      {"form-data; NAME=\"file\"; FileName=\"C:\\jobs\\part.gcode\"", "file", "C:\\jobs\\part.gcode", true},
      {"form-data; name=\"file\"; filename=\"a; b.gcode\"", "file", "a; b.gcode", true},
      {"form-data; name=\"file\"; filename*=UTF-8''caf%C3%A9.gcode", "file", "caf\xc3\xa9.gcode", true},
      {"form-data; name=\"file\"; filename=\"\"", "file", "", true},
      {"form-data; name=\"print\"", "print", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.disposition);
    // The header name is in lower case to show that its case does not matter, and the body ends
    // right after the closing dashes, without a line end.
    const std::string body = "--b\r\ncontent-disposition: " + c.disposition +
                             "\r\nContent-Type: text/x-gcode\r\n\r\nG28\r\n--b--";
    const Parsed parsed = Parse(boundary, body, {body.size()});
    ASSERT_TRUE(parsed.ok && parsed.finished) << parsed.error;
    ASSERT_EQ(parsed.parts.size(), 1u);
    EXPECT_EQ(parsed.parts[0].name, c.name);
    EXPECT_EQ(parsed.parts[0].filename, c.filename);
    EXPECT_EQ(parsed.parts[0].hasFilename, c.hasFilename);
    EXPECT_EQ(parsed.parts[0].contentType, "text/x-gcode");
    EXPECT_EQ(parsed.contents[0], "G28");
  }
}

TEST(multipart_parser, malformed_or_unfinished_bodies_are_told) {
  const struct {
    const char* what;
    std::string body;
    // `ok` is false where some `Feed` must refuse the bytes; true with `finished` false means that
    // nothing was wrong so far, but the closing delimiter never came.
    bool ok, finished;
  } cases[] = {
      {"no closing delimiter", "--b\r\nContent-Disposition: form-data; name=\"file\"\r\n\r\nG28\r\n", true, false},
      {"cut in the part's headers", "--b\r\nContent-Disposition: form-da", true, false},
      {"no delimiter at all", "G28\r\nG1 X1\r\n", true, false},
      {"an empty body", "", true, false},
      {"a single dash after the delimiter", "--b-x\r\n", false, false},
      {"junk after the delimiter", "--bjunk\r\n\r\n", false, false},
      {"a part without headers", "--b\r\n\r\nG28\r\n--b--\r\n", true, true},
      {"padding before the line end", "--b \t\r\n\r\nG28\r\n--b--", true, true},
      {"headers over the limit", "--b\r\nX: " + std::string(MultipartParser::kMaxPartHeaderBytes, 'x'), false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The verdict must not depend on the cuts: single bytes, pieces of 7, which fall across
    // delimiters and headers, and 1 MiB, which takes a shorter body whole.
    for (const size_t piece : {size_t{1}, size_t{7}, size_t{1} << 20}) {
      const Parsed parsed = Parse("b", c.body, {piece});
      EXPECT_EQ(parsed.ok, c.ok) << parsed.error;
      EXPECT_EQ(parsed.finished, c.finished);
    }
  }
}

TEST(multipart_parser, a_receiver_that_says_no_stops_the_parse) {
  // The file is far larger than the 5000 bytes at which the receiver gives up, so the refusal
  // comes in the middle of its data.
  const std::string body = PrusaSlicerBody("b", std::string(100000, 'G'));
  size_t bytes = 0;
  MultipartParser parser("b", {[](const MultipartPart&) { return true; },
                               [&](const char*, size_t length) {
                                 // Counts the data of every part, so the fields before the file
                                 // are in the sum too.
                                 bytes += length;
                                 return bytes < 5000;
                               },
                               [] { return true; }});
  bool fed = true;
  for (size_t at = 0; at < body.size() && fed; at += 1000) fed = parser.Feed(body.data() + at, std::min<size_t>(1000, body.size() - at));
  EXPECT_FALSE(fed);
  EXPECT_TRUE(parser.stopped());
  // At most 4999 bytes were counted before the call that said no, so the bound leaves room for one
  // more piece of 1000 bytes and not for a parser that goes on calling.
  EXPECT_LT(bytes, 6000u);
  // Nothing more is taken.
  const size_t before = bytes;
  // The stop lasts: a later `Feed` fails as well, and the unchanged count shows that the receiver
  // was not called again.
  EXPECT_FALSE(parser.Feed("G", 1));
  EXPECT_EQ(bytes, before);
}

TEST(multipart_parser, the_boundary_comes_from_the_content_type_quoted_or_not) {
  const std::pair<std::string, std::string> cases[] = {
      {"multipart/form-data; boundary=------------------------a1b2c3", "------------------------a1b2c3"},
      {"multipart/form-data; boundary=\"boundary_.oOo._MTY0=\"", "boundary_.oOo._MTY0="},
      {"Multipart/Form-Data;charset=utf-8;Boundary=x", "x"},
      {"multipart/form-data", ""},
      {"multipart/form-data; boundary=", ""},
      {"multipart/form-data; boundary=\"" + std::string(201, 'x') + "\"", ""},
      {"multipart/mixed; boundary=x", ""},
      {"application/json", ""},
  };
  // Parameter and type names match in any letter case and quotes are taken off, while a boundary
  // of 201 characters or a type other than form-data yields none.
  for (const auto& [type, boundary] : cases) EXPECT_EQ(MultipartBoundary(type), boundary) << type;
  EXPECT_TRUE(IsMultipartFormData("multipart/form-data"));
  // A type that only begins with the right name does not count; the name has to end there.
  EXPECT_FALSE(IsMultipartFormData("multipart/form-datax; boundary=x"));
}

TEST(request_targets, the_path_is_decoded_and_doubled_slashes_are_merged_before_the_query) {
  const std::pair<std::string, std::string> paths[] = {
      {"/api/files/local/caf%C3%A9%20_.gcode", "/api/files/local/caf\xc3\xa9 _.gcode"},
      {"/api/job?x=%41", "/api/job"},
      {"/a+b", "/a+b"},
      {"/bad%zzescape%4", "/bad%zzescape%4"},
      {"http://127.0.0.1:7130/api/version", "/api/version"},
      {"http://host", "/"},
      {"", ""},
  };
  // The query is cut off and an absolute target loses its scheme and host. A plus sign stays a
  // plus, and a percent sign without two hex digits after it, as in `%zz` or a final `%4`, is left
  // as it stands.
  for (const auto& [target, path] : paths) EXPECT_EQ(PathOfTarget(target), path) << target;
  // Merging stops at the question mark, so the doubled slash in the query's value survives.
  EXPECT_EQ(MergedSlashes("///printers//SIM1/api/job?a=//b"), "/printers/SIM1/api/job?a=//b");
}

}  // namespace
}  // namespace jexprint::server
#endif  // _WIN32
