// _ws_test_server: loopback websocket servers and a test certificate
// authority for the Python tests of the trading-status feed. Never installed.

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "support/testing/https_server.h"
#include "support/testing/test_ca.h"
#include "support/testing/websocket_test_server.h"

namespace py = pybind11;
using DaRar2::testing::SilentServer;
using DaRar2::testing::TestCa;
using DaRar2::testing::TlsIdentity;
using DaRar2::testing::WebsocketTestServer;

namespace {

// An address on loopback where nothing listens: connecting is refused.
std::string ClosedPortUrl() {
  boost::asio::io_context io;
  // Port 0 lets the system pick a free port, and this constructor opens, binds and listens in one
  // step, throwing if any of them fails.
  boost::asio::ip::tcp::acceptor probe(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  // Has to be read before the close, because a closed acceptor has no local endpoint and the call
  // would throw.
  const auto port = probe.local_endpoint().port();
  // Releasing the port is what makes connections to it refused; the number is not reserved
  // afterwards.
  probe.close();
  return "wss://127.0.0.1:" + std::to_string(port) + "/status";
}

}  // namespace

// The name given here must match the file name of the built extension, or Python's import finds no
// init function.
PYBIND11_MODULE(_ws_test_server, m) {
  m.doc() = "Test-only loopback websocket servers and a test certificate authority.";

  // Bound without a constructor, so Python can only pass an instance along, for example into
  // Server. Registering it first lets the signatures generated below show its Python name.
  py::class_<TlsIdentity>(m, "TlsIdentity");
  py::class_<TestCa>(m, "TestCa")
      .def(py::init<const std::string&>(), py::arg("name"))
      .def("issue", &TestCa::Issue, py::arg("subject_alt_name"), "An identity for e.g. 'IP:127.0.0.1'.")
      .def_property_readonly("certificate_file", [](const TestCa& ca) { return ca.certificate_file().string(); });

  py::class_<WebsocketTestServer>(m, "Server")
      .def(py::init([](std::optional<TlsIdentity> identity, bool refuse) {
             // None becomes a null pointer, which selects plain serving. Otherwise the pointer
             // refers to this lambda's own parameter, which is gone once the factory returns, so
             // it is valid only during construction.
             return std::make_unique<WebsocketTestServer>(identity ? &*identity : nullptr, refuse);
           }),
           py::arg("identity") = py::none(), py::arg("refuse") = false,
           "Serves TLS with `identity`, plain without; `refuse` answers every upgrade with 401.")
      .def("url", &WebsocketTestServer::url, py::arg("host") = "127.0.0.1")
      .def("push", &WebsocketTestServer::Push, py::arg("text"), py::arg("binary") = false,
           py::call_guard<py::gil_scoped_release>())
      .def("drop", &WebsocketTestServer::Drop, py::call_guard<py::gil_scoped_release>())
      .def("stop_answering", &WebsocketTestServer::StopAnswering, py::call_guard<py::gil_scoped_release>(),
           "Every open connection reads nothing more (no pong, no close answered) and keeps its socket.")
      .def("texts", &WebsocketTestServer::texts)
      .def("handshakes",
           [](const WebsocketTestServer& server) {
             // Builds Python objects, so this binding must keep the GIL and has no release guard,
             // unlike the waits below.
             py::list handshakes;
             for (const auto& h : server.handshakes()) {
               handshakes.append(py::dict(py::arg("authorization") = h.authorization, py::arg("agent") = h.agent));
             }
             return handshakes;
           })
      .def("open_connections", &WebsocketTestServer::open_connections)
      .def(
          "wait_for_texts",
          [](const WebsocketTestServer& server, std::size_t count, double seconds) {
            // Fractions of a millisecond are cut off: 0.25 gives 250 ms, 0.0005 gives 0. With the
            // GIL released, a client in another Python thread can run during the wait; the body
            // touches no Python objects.
            return server.WaitForTexts(count, std::chrono::milliseconds(static_cast<std::int64_t>(seconds * 1000)));
          },
          py::arg("count"), py::arg("seconds") = 5.0, py::call_guard<py::gil_scoped_release>())
      .def(
          "wait_for_connections",
          [](const WebsocketTestServer& server, std::size_t count, double seconds) {
            return server.WaitForConnections(count,
                                             std::chrono::milliseconds(static_cast<std::int64_t>(seconds * 1000)));
          },
          py::arg("count"), py::arg("seconds") = 5.0, py::call_guard<py::gil_scoped_release>());

  py::class_<SilentServer>(m, "SilentServer", "Takes connections into its backlog and never answers.")
      .def(py::init<>())
      .def("url", [](const SilentServer& server) {
        std::string url = server.url();  // "https://127.0.0.1:<port>/"
        return "wss://" + url.substr(8) + "status";
      });

  m.def("closed_port_url", &ClosedPortUrl, "A wss address on loopback where nothing listens.");
}
