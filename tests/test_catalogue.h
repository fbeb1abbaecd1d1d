// The message catalogue's source as the tests read it: number to text.
#pragma once

#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>

// The whole file, or empty when it cannot be read.
inline std::string readWholeFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Message number to its text, from messages/tessa01.msg.
inline std::map<unsigned, std::string> catalogueTexts()
{
    std::map<unsigned, std::string> texts;
    std::istringstream lines(readWholeFile(std::string(KO_TEST_SOURCE_DIR) + "/messages/tessa01.msg"));
    const std::regex entry(R"(^(\d+) \"(.*)\"\s*$)");
    std::string line;
    std::smatch m;
    while (std::getline(lines, line))
        if (std::regex_match(line, m, entry))
            texts[static_cast<unsigned>(std::stoul(m[1]))] = m[2];
    return texts;
}
