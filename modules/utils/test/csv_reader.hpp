#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::test {

/// A plain RFC 4180 reader, written apart from the program's writers so that it can judge
/// them: records end with a line feed, fields are split at commas, a field that starts with a
/// double quote runs to the next lone double quote, and "" inside it stands for one.
inline std::vector<std::vector<std::string>> read_csv(std::string_view text)
{
    std::vector<std::vector<std::string>> records;
    std::vector<std::string> record;
    std::string field;
    std::size_t i = 0;
    bool field_started = false;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '"' && !field_started) {
            ++i;
            for (;;) {
                if (i >= text.size()) {
                    throw std::runtime_error("unterminated quoted field");
                }
                if (text[i] == '"') {
                    if (i + 1 < text.size() && text[i + 1] == '"') {
                        field += '"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                field += text[i++];
            }
            if (i < text.size() && text[i] != ',' && text[i] != '\n') {
                throw std::runtime_error("text after a closing quote: " + std::string(text.substr(i, 10)));
            }
            field_started = true;
            continue;
        }
        if (c == ',') {
            record.push_back(field);
            field.clear();
            field_started = false;
        }
        else if (c == '\n') {
            record.push_back(field);
            records.push_back(record);
            record.clear();
            field.clear();
            field_started = false;
        }
        else if (c == '"') {
            throw std::runtime_error("double quote inside an unquoted field");
        }
        else {
            field += c;
            field_started = true;
        }
        ++i;
    }
    if (field_started || !record.empty()) {
        throw std::runtime_error("last record without a line feed");
    }
    return records;
}

}
