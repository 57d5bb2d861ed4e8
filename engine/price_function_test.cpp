#include "engine/price_function.h"

#include <gtest/gtest.h>

#include <thread>

#include "engine/engine_test_support.h"

namespace DaRar2::testing {
namespace {

namespace py = pybind11;
using kplib::future::Direction;

class PriceFunctionTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { StartInterpreter(); }

  // A callable defined by `code` as `price`.
  static py::object Callable(const char* code) {
    py::dict scope;
    scope["__builtins__"] = py::module_::import("builtins");
    py::exec(code, scope);
    return scope["price"];
  }
};

TEST_F(PriceFunctionTest, AsksWithTheDirectionTextAndTakesTheResultAsAFloat) {
  EXPECT_FALSE(MakePriceFunction(py::none()));
  const auto price = MakePriceFunction(Callable("def price(d):\n    return {'BUY': 101, 'SELL': 99.5}[d]\n"));
  EXPECT_EQ(101.0, price(Direction::BUY));
  EXPECT_EQ(99.5, price(Direction::SELL));

  EXPECT_THROW(MakePriceFunction(Callable("def price(d):\n    return None\n"))(Direction::BUY), py::cast_error);
  try {
    MakePriceFunction(Callable("def price(d):\n    raise KeyError(d)\n"))(Direction::SELL);
    FAIL();
  } catch (py::error_already_set& e) {
    EXPECT_TRUE(e.matches(PyExc_KeyError));
    EXPECT_NE(std::string::npos, std::string(e.what()).find("SELL"));
  }
}

TEST_F(PriceFunctionTest, TakesTheInterpreterLockItselfAndLetsTheCallableGoUnderIt) {
  auto price = MakePriceFunction(Callable("def price(d):\n    return 7\n"));
  double result = 0;
  {
    // Another thread, with the lock released here: the call must take it.
    py::gil_scoped_release released;
    std::thread([&] {
      result = price(Direction::BUY);
      price = {};  // the last reference to the callable goes on this thread
    }).join();
  }
  EXPECT_EQ(7.0, result);
}

}  // namespace
}  // namespace DaRar2::testing
