/*
 * Builds the Python extension module darar2. The import entry point compares the running
 * interpreter with the version compiled against, prepares pybind11's internals, creates an empty
 * module and hands it to one function that registers the classes in it. An exception thrown during
 * that registration ends the import with a Python error instead of crossing the C boundary.
 */
#include <Python.h>
#include <pybind11/pybind11.h>

#include <optional>
#include <string>

#include "bindings/account_binding.h"
#include "bindings/api_binding.h"
#include "bindings/auth_binding.h"
#include "bindings/backtest_binding.h"
#include "bindings/mappings.h"
#include "bindings/records.h"
#include "bindings/unmade.h"
#include "bindings/version_check.h"
#include "extensions/market_maker_binding.h"
#include "extensions/target_pos_task_binding.h"

namespace py = pybind11;

namespace DaRar2 {

namespace {

// Adjacent literals join into one, so major 3 and minor 11 give "3.11"; the patch level is left
// out.
constexpr char kCompiledVersion[] = PYBIND11_TOSTRING(PY_MAJOR_VERSION) "." PYBIND11_TOSTRING(PY_MINOR_VERSION);

constexpr char kModuleDoc[] = R"(
        .. currentmodule:: darar2
        .. autosummary::
           :toctree: _generate
           ZvApi
           ZvAuth
           ZvAccount
           ZvJx
           ZvJxStock
           ZvSim
           ZvCtp
           TargetPosTask
           ZvMarketMaker
    )";

// Static because the interpreter keeps pointing at the definition after the init function returns.
py::module_::module_def g_module_def;

}  // namespace

// Classes are registered in a fixed order: a class used in a signature comes
// before the method, so signatures name the Python class, and each mapping
// class follows the record class of its values.
void pybind11_init_darar2(py::module_& m) {
  m.attr("__doc__") = kModuleDoc;
  BindingZvMarketMaker(m);
  BindingBacktest(m);
  BindingZvAccount(m);
  BindingTargetPosTask(m);

  RegisterQuote(m);
  RegisterTradingStatus(m);
  RegisterOrder(m);
  // BindMap reads the Python name of the value class for its None message, so calling it before
  // RegisterOrder would throw and fail the import.
  BindMap<Orders>(m, "Orders");
  RegisterTrade(m);
  BindMap<Trades>(m, "Trades");
  RegisterAccount(m);
  RegisterPosition(m);
  BindMap<Positions>(m, "Positions");
  RegisterSecurityAccount(m);
  RegisterSecurityPosition(m);
  BindMap<SecurityPositions>(m, "SecurityPositions");
  RegisterSecuritiesOrder(m);
  BindMap<SecuritiesOrders>(m, "SecuritiesOrders");
  RegisterSecuritiesTrade(m);
  BindMap<SecuritiesTrades>(m, "SecuritiesTrades");

  RegisterZvAuth(m);
  RegisterHelperClasses(m);
  RegisterZvApi(m);

  m.attr("__version__") = DARAR2_VERSION;  // the project's version, given by the build
  RefuseBaseInstances();
}

}  // namespace DaRar2

extern "C" PYBIND11_EXPORT PyObject* PyInit_darar2() {
  // Comes before any pybind11 call, since compiled code depends on the object layouts of its
  // Python version.
  if (const std::optional<std::string> mismatch = DaRar2::PythonVersionMismatch(DaRar2::kCompiledVersion,
                                                                                Py_GetVersion())) {
    PyErr_SetString(PyExc_ImportError, mismatch->c_str());
    return nullptr;
  }
  py::detail::get_internals();
  auto m = py::module_::create_extension_module("darar2", nullptr, &DaRar2::g_module_def);
  try {
    DaRar2::pybind11_init_darar2(m);
    // The module was created with a reference beyond the one `m` drops, so the returned pointer
    // stays valid.
    return m.ptr();
  }
  // Expands to the catch clauses of this try, which set ImportError and return null.
  PYBIND11_CATCH_INIT_EXCEPTIONS
}
