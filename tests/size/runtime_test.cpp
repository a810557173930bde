// The stub's own versions of the C++ library's error reports: what a
// container's check throws is caught as std::exception and names the
// check, a long text is cut to fit, and an allocation failure stays
// std::bad_alloc.
#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

std::string TextOf(const std::function<void()> &run) {
  try {
    run();
  } catch (const std::bad_alloc &) {
    return "bad_alloc";
  } catch (const std::exception &e) {
    return e.what();
  }
  return "nothing thrown";
}

TEST(StubRuntime, ContainerChecksThrowTheirTextAsStdException) {
  const std::string empty;
  const std::vector<int> none;
  struct Case {
    const char *what;
    std::function<void()> run;
    const char *text;
  };
  const Case cases[] = {
      {"substr past the end", [&] { (void)empty.substr(5); },
       "basic_string::substr: __pos (which is 5) > this->size() (which is 0)"},
      {"at past the end", [&] { (void)none.at(3); },
       "vector::_M_range_check: __n (which is 3) >= this->size() (which is 0)"},
      {"string longer than the largest",
       [] {
         std::string s;
         s.reserve(s.max_size() + 1);
       },
       "basic_string::_M_create"},
      {"vector longer than the largest",
       [] {
         std::vector<int> v;
         v.reserve(v.max_size() + 1);
       },
       "vector::reserve"},
      {"allocation", [] { std::__throw_bad_alloc(); }, "bad_alloc"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(TextOf(c.run), c.text) << c.what;
  }
}

TEST(StubRuntime, LongTextIsCutNotOverrun) {
  const std::string longText(400, 'x');
  const std::string shown =
      TextOf([&] { std::__throw_logic_error(longText.c_str()); });
  EXPECT_GT(shown.size(), 100u);
  EXPECT_LT(shown.size(), longText.size());
  EXPECT_EQ(shown, longText.substr(0, shown.size()));
}

} // namespace
