// Scratch folders for the tests: made under TMPDIR (/tmp when it is not
// set, taken at start-up) and removed, with all they hold, when the test that made them ends,
// whether it passed or failed.
#ifndef QUILLMAR_TESTS_SUPPORT_SCRATCH_H
#define QUILLMAR_TESTS_SUPPORT_SCRATCH_H

#include <string>

// The folder scratch folders and files are made in, an absolute name.
std::string temp_root();

// A fresh empty folder under temp_root(). One made while a test runs is
// removed when that test ends; one made outside a test when the test
// program ends. Only the test program's own process removes them, those
// its children made included.
std::string make_temp_dir();

// Sets or clears a file's append-only flag; false where the file system or
// the user cannot.
bool set_append_only(const std::string& path, bool on);

#endif
