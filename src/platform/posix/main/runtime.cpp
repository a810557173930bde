// The C++ library's checks in its containers (a size past the largest, a
// position past the end) report through these routines. The library's own
// versions throw its standard error classes, which carry a reference-counted
// string and so link a second whole string implementation, about a tenth of
// the stub. These throw one small class instead, with the same text; every
// handler in the stub catches std::exception and shows what(), so what the
// user sees is unchanged. Only the stub links this file: the builder and the
// tests keep the library's versions.
#include <bits/functexcept.h>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <typeinfo>

namespace {

class LibraryFault : public std::exception {
public:
  explicit LibraryFault(const char *text) {
    std::snprintf(text_, sizeof text_, "%s", text != nullptr ? text : "");
  }
  const char *what() const noexcept override { return text_; }
  char text_[160];
};

[[noreturn]] void Fault(const char *text) {
  throw LibraryFault(text);
}

} // namespace

namespace std {

void __throw_bad_exception() {
  throw bad_exception();
}
void __throw_bad_alloc() {
  throw bad_alloc();
}
void __throw_bad_array_new_length() {
  throw bad_array_new_length();
}
void __throw_bad_cast() {
  throw bad_cast();
}
void __throw_bad_typeid() {
  throw bad_typeid();
}
void __throw_logic_error(const char *s) {
  Fault(s);
}
void __throw_domain_error(const char *s) {
  Fault(s);
}
void __throw_invalid_argument(const char *s) {
  Fault(s);
}
void __throw_length_error(const char *s) {
  Fault(s);
}
void __throw_out_of_range(const char *s) {
  Fault(s);
}
void __throw_runtime_error(const char *s) {
  Fault(s);
}
void __throw_range_error(const char *s) {
  Fault(s);
}
void __throw_overflow_error(const char *s) {
  Fault(s);
}
void __throw_underflow_error(const char *s) {
  Fault(s);
}

void __throw_out_of_range_fmt(const char *format, ...) {
  LibraryFault fault("");
  va_list args;
  va_start(args, format);
  std::vsnprintf(fault.text_, sizeof fault.text_, format, args);
  va_end(args);
  throw fault;
}

} // namespace std
