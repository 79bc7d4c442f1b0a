// INI files from anywhere: every section and key read back, then one key
// written and read again; the write must change that key and nothing else.
#include "platform/exceptions.h"
#include "platform/inifile.h"
#include "platform/text.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

// One name serves every input of the run; the process id keeps parallel fuzzing processes off each
// other's file. An unset or empty TMPDIR falls back to /tmp.
std::string WorkFile()
{
    static const std::string name = [] {
        const char* tmp = std::getenv("TMPDIR");
        return std::string(tmp && *tmp ? tmp : "/tmp") + "/fuzz-inifile-" + std::to_string(getpid()) + ".ini";
    }();
    return name;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string file = WorkFile();
    {
        // The inner block closes the stream, so all the bytes are flushed before the file is read
        // through ini.
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    }
    platform::TIniFile ini(file);
    std::vector<std::pair<std::string, std::string>> before;
    // Taken before the write, as the reference for the comparison below.
    for (const std::string& section : ini.ReadSections())
        for (const std::string& key : ini.ReadSection(section))
            before.emplace_back(section, key + "=" + ini.ReadString(section, key, ""));
    try {
        ini.WriteString("Fuzz", "Key", "value");
    } catch (const platform::Exception&) {
        // A refused write is an accepted outcome, not a failure.
        std::remove(file.c_str());
        return 0;
    }
    if (ini.ReadString("Fuzz", "Key", "") != "value") std::abort();
    for (const auto& [section, pair] : before) {
        // Cut at the first '=': "a=b=c" gives key "a" and leaves "b=c" as the value.
        const std::string key = pair.substr(0, pair.find('='));
        // The input may already hold this key, whose value has rightly changed.
        if (platform::SameText(section, "Fuzz") && platform::SameText(key, "Key")) continue;
        if (section + "/" + key + "=" + ini.ReadString(section, key, "") != section + "/" + pair) std::abort();
    }
    std::remove(file.c_str());
    return 0;
}
