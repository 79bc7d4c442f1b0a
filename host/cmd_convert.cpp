// workbench convert: converts a drawing (.dxf) or a metafile into a sheet
// picture as the open-illustration wizard does, collecting its text labels
// as callout candidates, and stores the conversion element beside the
// picture.
#include "host/batchmodal.h"
#include "host/commands.h"
#include "host/conversionoptions.h"
#include "host/userfiles.h"

#include "callmarks/illustration/convparamsunit.h"
#include "callmarks/illustration/openillustrationunit.h"
#include "groundkit/xmlunit.h"
#include "platform/inputfile.h"
#include "platform/modal.h"
#include "platform/paths.h"
#include "platform/text.h"

#include <cstdio>
#include <filesystem>
#include <system_error>
#include <vector>

namespace workbench {

namespace {

const std::string kUsage =
    "usage: workbench convert SOURCE --dir DIR [--scale PERCENT] [--colors default|gray|invert|invert-gray] "
    "[--notes any|chars:SET|max:N|none]";

// The conversion reads its source by name, more than once: it must be a
// regular file (a pipe would be empty the second time, a device endless).
void CheckSource(const std::string& sourcePath, const std::string& utf8)
{
    try {
        platform::TInputFile in(sourcePath);
        if (!in.Regular())
            throw UsageError{"convert: cannot read '" + utf8 + "': the conversion needs a regular file, not a pipe"};
    } catch (const platform::EInputError& e) {
        throw UsageError{"convert: " + std::string(e.Opening() ? "cannot open '" : "cannot read '") + utf8 +
                         "': " + platform::ToUtf8(e.Reason())};
    }
}

// Also through links and other names of the same file.
bool SameFile(const std::string& a, const std::string& b)
{
    std::error_code ec;
    return a == b || std::filesystem::equivalent(platform::FsPath(a), platform::FsPath(b), ec);
}

}  // namespace

int RunConvert(const Args& args)
{
    std::string source, dir;
    ConversionOptions options;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (TakeConversionOption(args, i, options, "convert")) continue;
        if (a == "--dir") {
            if (i + 1 >= args.size()) throw UsageError{"convert: " + a + " needs a value; " + kUsage};
            dir = args[++i];
        } else if (!a.empty() && a[0] == '-') {
            throw UsageError{"convert: unknown option '" + a + "'; " + kUsage};
        } else if (source.empty()) {
            source = a;
        } else {
            throw UsageError{"convert: more than one source given; " + kUsage};
        }
    }
    if (source.empty() || dir.empty()) throw UsageError{kUsage};
    const std::string sourcePath = platform::ExpandFileName(LocalName(source));
    const std::string folder = platform::ExcludeTrailingPathDelimiter(platform::ExpandFileName(LocalName(dir)));
    CheckSource(sourcePath, source);
    if (!platform::DirectoryExists(folder)) throw UsageError{"convert: no such folder '" + dir + "'"};
    // The picture takes the source's name with ".emf" (and the candidates
    // refer to it); written over the source, it would destroy what it came from.
    const std::string name = platform::ExtractFileName(sourcePath);
    const std::string ext = platform::LowerCase(platform::ExtractFileExt(sourcePath));
    const bool drawing = ext == ".dxf" || ext == ".dwg";
    const std::string picturePath = folder + platform::PathDelim + platform::ChangeFileExt(name, ".emf");
    const std::string exportPath = folder + platform::PathDelim + platform::ChangeFileExt(name, ".wmf");
    const std::string xml = folder + platform::PathDelim + "notes_schema.xml";
    std::vector<std::string> outputs{picturePath, xml};
    if (drawing) outputs.push_back(exportPath);
    for (const std::string& output : outputs)
        if (SameFile(output, sourcePath))
            throw UsageError{"convert: '" + platform::ToUtf8(output) + "' would be written over the source '" +
                             source + "'; give another --dir"};

    TConversionSettings settings;
    settings.SetUp(options.colors, options.scale, options.notes, options.rule, options.chars);
    TXMLElement element;
    element.SetFElementName(conv::kNotesSchema);
    TXMLAttributes& attrs = element.Attributes();
    attrs.SetFAttr(conv::kDirectory, folder);

    TBatchModal modal;
    if (!ConvertSourceToPicture(&element, settings, sourcePath)) return 1;  // the seam has said why

    SaveUserDocument(&element, platform::ToUtf8(xml));
    int candidates = 0;
    for (int i = 0; i < element.Count(); ++i)
        if (element.Items(i)->ElementNameView() == conv::kMfNote || element.Items(i)->ElementNameView() == conv::kAcadNote)
            ++candidates;
    const std::string picture = folder + platform::PathDelim + attrs.GetFAttr(conv::kPicFile);
    std::printf("%s\n%d candidates\n", platform::ToUtf8(picture).c_str(), candidates);
    return 0;
}

}  // namespace workbench
