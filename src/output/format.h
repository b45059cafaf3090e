// Writers of the page tree: plain text, TSV, hOCR, ALTO and JSON.  Each walks
// the same tree and computes nothing of its own.
#ifndef ZISHI_OUTPUT_FORMAT_H
#define ZISHI_OUTPUT_FORMAT_H

#include <string>
#include <vector>

#include "zishi/reader.h"

namespace zishi_read {

// Writes the pages in one of the READ_FORMAT_ formats; source names the
// image in the formats that record it.
void FormatPages(const std::vector<const ZishiPage*>& pages, int format, const std::string& source,
                 std::string* out);

void WriteText(const std::vector<const ZishiPage*>& pages, std::string* out);
void WriteTsv(const std::vector<const ZishiPage*>& pages, std::string* out);
void WriteHocr(const std::vector<const ZishiPage*>& pages, const std::string& source, std::string* out);
void WriteAlto(const std::vector<const ZishiPage*>& pages, const std::string& source, std::string* out);
void WriteJson(const std::vector<const ZishiPage*>& pages, const std::string& source, std::string* out);

// Helpers of the writers.
std::string WordText(const ZishiPage& page, const ZishiWord& word);
// The line's words with a space where the text has one.
std::string LineText(const ZishiPage& page, const ZishiLine& line);
// Text with & < > " ' written as XML references.
std::string XmlEscape(const std::string& text);
// A JSON string literal.
void AppendJsonString(const std::string& text, std::string* out);

}  // namespace zishi_read

#endif  // ZISHI_OUTPUT_FORMAT_H
