#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

// A stdio stream for writing a file that keeps the system's reason for its first failed write,
// seek or close. stdio keeps only its error flag: errno is overwritten by whatever runs after
// the failed write, and a full disk or a quota met would be told without its cause.
//
// Opens the file at the path for writing ("w", which replaces it, or "a", which extends it)
// and returns the stream, or null with errno set. The errno of the first failure goes to
// *first_error (lent: it must outlive the stream; left alone while nothing fails). `room`, for
// tests: the bytes the stream may write before its writes fail as on a full disk; negative
// for no limit.
FILE *open_write_stream(const char *path, const char *mode, int *first_error, int64_t room = -1);

// The system's text for an errno value ("No space left on device"); empty for 0.
std::string system_reason(int error);
