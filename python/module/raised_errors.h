// The binding layer's one way of failing: a Python exception.  The C++
// core below it reports through statuses and out-parameters; these turn
// what it reported into the exception a Python caller expects, and are
// called only with the GIL held.

#ifndef VELMARIT_PYTHON_RAISED_ERRORS_H_
#define VELMARIT_PYTHON_RAISED_ERRORS_H_

#include <string>

// Raises the OSError subclass that |error| (an errno value) stands for
// (FileNotFoundError, PermissionError, IsADirectoryError, ...), with
// errno, |what| (strerror's text when empty) and the file name as given.
[[noreturn]] void raise_os_error(int error, const std::string& what,
                                 const std::string& file_name);

// ValueError with |message|.
[[noreturn]] void raise_value_error(const std::string& message);

#endif  // VELMARIT_PYTHON_RAISED_ERRORS_H_
