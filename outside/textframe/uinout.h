// Documents in and out: the template format (README.md beside this file).
#pragma once

#include "outside/textframe/udocument.h"
#include "platform/exceptions.h"

#include <string>

// A template that is not of the format: the message names the line and column.
class EUDocumentError : public platform::Exception {
public:
    using platform::Exception::Exception;
};

struct TUInOut {
    // Null when the file is missing or cannot be opened; EUDocumentError when
    // it is not a document. fileName in Windows-1251.
    static std::shared_ptr<TUDocument> LoadUDocumentFromFile(const std::string& fileName);
    static std::shared_ptr<TUDocument> LoadUDocumentFromString(const std::string& utf8);
    static std::string SaveUDocumentToString(const TUDocument& document);
    // Raises platform::EStreamError; a failed save keeps the old file.
    static void SaveUDocumentToFile(const TUDocument& document, const std::string& fileName);
};
