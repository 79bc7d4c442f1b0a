// The log: time-stamped lines appended to one text file, plus two small
// helpers for error reporting. None of these functions ever raises.
#pragma once

#include <string>

// Folder of the log file; empty means the folder of the running executable,
// a relative folder is taken against the current folder. Cleared when the
// library is unloaded.
extern std::string LogDir;
// Name of the log file inside LogDir ("Log.txt" at load).
extern std::string LogFilename;

// Appends "[HH:MM:SS]  text" and CR LF to the log. The first call of each
// thread starts the log: it recreates the file with the line
// "[HH:MM:SS]  <Log>". The file is closed again before the call returns.
// When the library is unloaded by a thread that started the log,
// "[HH:MM:SS]  </Log>" is appended. errno is left as it was.
void WriteToLog(const std::string& text) noexcept;

// Creates (or truncates) the file and writes the text followed by CR LF;
// a file that cannot be written is left alone.
void WriteStringToFile(const std::string& text, const std::string& fileName) noexcept;

// The system's text for the calling thread's last error code (errno), as
// the system gives it, without a line end; empty when errno is 0 or the
// system has no text for the code.
std::string WinAPILastErrorMessage() noexcept;
