/*
 * Makes the account kinds constructible from Python. The type casters are specialized before
 * anything is registered, so the conversions compiled further down pick them up. BindingZvAccount
 * then creates the base class and passes its class object to each kind as a plain handle. The two
 * kinds with identical settings go through one helper template, and the kinds whose constructors
 * take a password also go through HideArgumentValues.
 */
#include "bindings/account_binding.h"

#include <memory>
#include <string>
#include <type_traits>

#include "accounts/zv_account.h"
#include "accounts/zv_base_account.h"
#include "accounts/zv_ctp.h"
#include "accounts/zv_jx.h"
#include "accounts/zv_jx_stock.h"
#include "accounts/zv_rohon.h"
#include "accounts/zv_sim.h"
#include "bindings/secret_arguments.h"
#include "bindings/unmade.h"

namespace DaRar2 {
// A named array because a template argument cannot point at a string literal; it needs an object
// with static storage.
inline constexpr char kMakeByConstructor[] = "make an account by calling its class";
}  // namespace DaRar2

// Account objects made by __new__ alone fail with TypeError at every use.
template <>
class pybind11::detail::type_caster<DaRar2::ZvBaseAccount>
    : public DaRar2::RefusingUnmadeValue<DaRar2::ZvBaseAccount, DaRar2::kMakeByConstructor> {};
// Covers the account kinds by inheritance, so a new kind needs no specialization of its own.
// std::is_base_of also holds for a class and itself, hence the second condition, which leaves the
// base to the specialization above. The kinds must be complete types here, so their headers have
// to come first.
template <class Account>
class pybind11::detail::type_caster<Account, std::enable_if_t<std::is_base_of_v<DaRar2::ZvBaseAccount, Account> &&
                                                              !std::is_same_v<DaRar2::ZvBaseAccount, Account>>>
    : public DaRar2::RefusingUnmadeValue<Account, DaRar2::kMakeByConstructor> {};

namespace py = pybind11;

namespace DaRar2 {

namespace {

// Passed to the constructor's def, so Python shows it as the help of __init__ and not of the
// class.
constexpr char kZvAccountDoc[] = R"(Zv2实盘类,  通过中继服务器接入券商柜台.

Args:
    broker_id (str): [必填] 期货公司 ID.
    account_id (str): [必填] 期货账户.
    password (str): [必填] 账户密码.
    default_trading_unit (int): [可选] 默认交易单元, 1 - 99, 0 表示不使用交易单元.
)";

constexpr char kZvJxDoc[] = R"(Zv2 Jx模拟交易类, Jx模拟账户与Orvane账户相匹配, 账户数据与Orvane其他交易产品中的Jx模拟账户一致.

Args:
    default_trading_unit (int): [可选] 默认交易单元, 1 - 99, 0 表示不使用交易单元.
)";

// The default balance stated here repeats the one in py::arg("init_balance") below; change both
// together.
constexpr char kZvSimDoc[] = R"(Zv2模拟交易类.

Args:
    init_balance (float): [可选] 初始资金, 默认为 10000000.0.
    account_id (str): [可选] 账户名称, 默认为账户对象的编号.
)";

constexpr char kZvCtpDoc[] = R"(Zv2 实盘(直连CTP)账户类.

Args:
    td_url (str): 交易服务器地址.
    broker_id (str): 期货公司 ID.
    app_id (str): 穿透式监管 AppID.
    auth_code (str): 穿透式监管认证码.
    user_name (str): 期货账户.
    password (str): 账户密码.
    default_trading_unit (int): [可选] 默认交易单元, 1 - 99, 0 表示不使用交易单元.
)";

constexpr char kZvRohonDoc[] = R"(Zv2 融航资管账户类.

Args:
    td_url (str): 交易服务器地址.
    broker_id (str): 期货公司 ID.
    app_id (str): 穿透式监管 AppID.
    auth_code (str): 穿透式监管认证码.
    user_name (str): 资管账户.
    password (str): 账户密码.
    default_trading_unit (int): [可选] 默认交易单元, 1 - 99, 0 表示不使用交易单元.
)";

constexpr char kZvJxStockDoc[] = R"(Zv2 Jx股票模拟交易类, Jx模拟账户与Orvane账户相匹配

Args:
    default_trading_unit (int): [可选] 默认交易单元, 1 - 99, 0 表示不使用交易单元.
)";

// The counter accounts' seven settings, all optional.
template <class Account>
void DefineCounterAccount(const py::handle& base, py::module_& m, const char* name, const char* doc) {
  Class<Account, std::shared_ptr<Account>> cls(m, name, base);
  // Names pair with parameters by position only. Six of the seven are strings, so two names
  // swapped here would still compile and silently exchange two settings.
  cls.def(py::init<const std::string&, const std::string&, const std::string&, const std::string&,
                   const std::string&, const std::string&, int>(),
          py::arg("td_url") = "", py::arg("broker_id") = "", py::arg("app_id") = "", py::arg("auth_code") = "",
          py::arg("user_name") = "", py::arg("password") = "", py::arg("default_trading_unit") = 0, doc);
  HideArgumentValues(cls);
}

}  // namespace

void BindingZvAccount(py::module_& m) {
  // The base part is at the start of every account object (single
  // inheritance), so its property reads any kind; it is never made or
  // deleted from Python.
  Class<ZvBaseAccount, std::unique_ptr<ZvBaseAccount, py::nodelete>> base_class(m, "ZvBaseAccount");
  // The lambda returns by value, so Python gets a copy of the key, read anew at each access.
  base_class.def_property_readonly(
      "_account_key", [](const ZvBaseAccount& account) { return account.account_key; }, "账户 user_key");
  // The kinds name the class object as their base; no conversion to the base
  // type is registered.
  const py::handle base = base_class;

  Class<ZvAccount, std::shared_ptr<ZvAccount>> account_class(m, "ZvAccount", base);
  // The first three arguments have no default, so leaving one out is a TypeError. ZvAccount("b",
  // "a", "p", 5) sets the trading unit to 5, since `_td_url` comes last.
  account_class.def(
      py::init<const std::string&, const std::string&, const std::string&, int, const std::string&>(),
      py::arg("broker_id"), py::arg("account_id"), py::arg("password"), py::arg("default_trading_unit") = 0,
      py::arg("_td_url") = "", kZvAccountDoc);
  HideArgumentValues(account_class);

  Class<ZvJx, std::shared_ptr<ZvJx>>(m, "ZvJx", base)
      .def(py::init<int, const std::string&>(), py::arg("default_trading_unit") = 0, py::arg("_td_url") = "",
           kZvJxDoc);

  // Setter and getter share the default type "ALL", so a commission set without a type is asked
  // for under the same type when read without one.
  Class<ZvSim, std::shared_ptr<ZvSim>>(m, "ZvSim", base)
      .def(py::init<double, const std::string&>(), py::arg("init_balance") = 10000000.0,
           py::arg("account_id") = "", kZvSimDoc)
      .def("set_margin", &ZvSim::SetMargin, py::arg("symbol"), py::arg("margin"),
           "设置指定合约模拟交易的每手保证金。")
      .def("get_margin", &ZvSim::GetMargin, py::arg("symbol"), "获取指定合约模拟交易的每手保证金。")
      .def("set_commission", &ZvSim::SetCommission, py::arg("symbol"), py::arg("commission"),
           py::arg("type") = "ALL", "设置指定合约模拟交易的每手手续费。")
      .def("get_commission", &ZvSim::GetCommission, py::arg("symbol"), py::arg("type") = "ALL",
           "获取指定合约模拟交易的每手手续费。");

  // Works only for classes constructible from the helper's six strings and an int; any other
  // signature fails to compile.
  DefineCounterAccount<ZvCtp>(base, m, "ZvCtp", kZvCtpDoc);
  DefineCounterAccount<ZvRohon>(base, m, "ZvRohon", kZvRohonDoc);

  Class<ZvJxStock, std::shared_ptr<ZvJxStock>>(m, "ZvJxStock", base)
      .def(py::init<int, const std::string&>(), py::arg("default_trading_unit") = 0, py::arg("_td_url") = "",
           kZvJxStockDoc);
}

}  // namespace DaRar2
