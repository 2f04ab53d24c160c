// Scratch folders for the tests: made under TMPDIR (/tmp when it is not set
// or empty, taken at start-up), inside a folder of the test program's own,
// and removed when the test that made them ends, whether it passed or
// failed. The removal takes only what is the folder's own: it follows no
// link, enters no mount and changes no file that has a name elsewhere; what
// it leaves it names on standard error, and the test that left it fails.
#ifndef QUILLMAR_TESTS_SUPPORT_SCRATCH_H
#define QUILLMAR_TESTS_SUPPORT_SCRATCH_H

#include <functional>
#include <string>

// The folder scratch folders and files are made in, an absolute name: a
// folder under TMPDIR that this test program made, shared by its children.
std::string temp_root();

// A fresh empty folder under temp_root(). One made while a test runs is
// removed when that test ends; one made outside a test, or left by one,
// when the test program ends. Only the test program's own process removes
// them, those its children made included.
std::string make_temp_dir();

// Removes path, a folder with what it holds or another file, as the
// scratch folders are removed: a link is removed, not followed; a mount is
// left, as is a file with another name that may not be removed (append-only
// and immutable flags are cleared only where the file has no other name);
// a folder is made searchable, where the user may, through the folder
// opened. A last part "." or ".." is refused. Each path left is named on
// standard error; true when none is.
bool remove_tree(const std::string& path);

// Called with each path the removal has checked and is about to change or
// enter, before it does; for tests that change the path in between.
void set_removal_hook(std::function<void(const std::string&)> hook);

// Sets or clears a file's append-only flag; false where the file system or
// the user cannot.
bool set_append_only(const std::string& path, bool on);

#endif
