#include "raised_errors.h"

#include <pybind11/pybind11.h>

#include <cstring>

namespace py = pybind11;

void raise_os_error(int error, const std::string& what,
                    const std::string& file_name) {
  const std::string words = what.empty() ? std::strerror(error) : what;
  // OSError(errno, strerror, filename) makes itself the subclass of errno.
  // The name decoded as os.fsdecode does, so that any bytes come back.
  py::object name =
      py::reinterpret_steal<py::object>(PyUnicode_DecodeFSDefaultAndSize(
          file_name.data(), static_cast<Py_ssize_t>(file_name.size())));
  if (!name)
    throw py::error_already_set();
  py::object raised =
      py::reinterpret_borrow<py::object>(PyExc_OSError)(error, words, name);
  PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(raised.ptr())),
                  raised.ptr());
  throw py::error_already_set();
}

void raise_value_error(const std::string& message) {
  throw py::value_error(message);
}
