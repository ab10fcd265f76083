// lexora-service: the local stand-in for the online service (API, speech stream, browser
// sign-in page, update files) on one loopback port.

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "api/app.h"
#include "db/database.h"
#include "http/server.h"
#include "lexora/profile.h"
#include "speech_bridge.h"

namespace {

constexpr const char* kUsage = R"(Usage: lexora-service [options]
  --data-dir DIR      where the database, uploads, update files and log live
                      (default: $XDG_DATA_HOME/lexora-service, else ~/.local/share/lexora-service)
  --port N            port to listen on (0 picks a free one)
  --listen ADDR       address to listen on
  --recognizer MODE   lm (default: the language model, free English speech), grammar (the
                      sentences of a JSGF grammar, deterministic; for tests) or none
  --grammar FILE      JSGF grammar for the grammar recogniser (default: built-in sentences)
  --help              this text
  (--data and --host are accepted as aliases of --data-dir and --listen)
Update files are served from DIR/updates at /lexora_desktop/<name>.
)";

std::filesystem::path default_data_dir() {
  // An empty XDG_DATA_HOME counts as unset; without HOME the path is relative to the working
  // directory.
  if (const char* x = std::getenv("XDG_DATA_HOME"); x != nullptr && *x != '\0') {
    return std::filesystem::path(x) / "lexora-service";
  }
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home != nullptr ? home : ".") / ".local/share/lexora-service";
}

}  // namespace

int main(int argc, char** argv) {
  std::filesystem::path data_dir = default_data_dir();
  std::string address(lexora::profile::kServiceListenAddress);
  long port = lexora::profile::kServicePort;
  lexora::SpeechSetup speech;
  speech.recognizer = "lm";
  std::vector<std::string> args(argv + 1, argv + argc);
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Consumes the argument after the option; when it is missing, the usage is printed and the
    // process exits with status 2.
    auto value = [&]() -> std::string {
      if (i + 1 >= args.size()) {
        std::cerr << "lexora-service: " << a << " needs a value\n" << kUsage;
        std::exit(2);
      }
      return args[++i];
    };
    // Options are handled in order, so a later repeat overrides an earlier one, and --help returns
    // at once even after other options.
    if (a == "--help" || a == "-h") {
      std::cout << kUsage;
      return 0;
    } else if (a == "--data-dir" || a == "--data") {
      data_dir = value();
    } else if (a == "--listen" || a == "--host") {
      address = value();
    } else if (a == "--port") {
      std::string v = value();
      char* end = nullptr;
      // Parsed into a long and range-checked before the later cast to 16 bits, so that cast cannot
      // wrap; "" and "8080x" are rejected by the empty and end checks.
      port = std::strtol(v.c_str(), &end, 10);
      if (v.empty() || *end != '\0' || port < 0 || port > 65535) {
        std::cerr << "lexora-service: --port needs a number from 0 to 65535\n";
        return 2;
      }
    } else if (a == "--recognizer") {
      speech.recognizer = value();
    } else if (a == "--grammar") {
      speech.grammar_file = value();
    } else {
      std::cerr << "lexora-service: unknown option " << a << "\n" << kUsage;
      return 2;
    }
  }

  try {
    std::filesystem::create_directories(data_dir);
    lexora::db::Database db(data_dir / "lexora.db");
    lexora::api::Options options;
    options.data_dir = data_dir;
    // Codes are printed only when the build profile is "local".
    options.print_codes = lexora::profile::kProfile == "local";
    lexora::api::App app(options, db);
    auto parts = lexora::make_speech_parts(db, speech);
    // Each setter runs only when make_speech_parts returned a callable for it.
    if (parts.recognize_file) app.set_recognizer(parts.recognize_file);
    if (parts.translate) app.set_translator(parts.translate);
    app.set_live_speech_languages(parts.live_languages);
    app.log("speech: " + parts.description);

    boost::asio::io_context ioc;
    lexora::http::Server server(ioc, address, static_cast<std::uint16_t>(port), app, parts.sessions);
    std::string host = address.find(':') != std::string::npos ? "[" + address + "]" : address;
    std::string origin = "http://" + host + ":" + std::to_string(server.port());
    // Set before start and before any thread runs ioc.
    app.set_public_origin(origin);
    server.start();

    boost::asio::signal_set signals(ioc, SIGINT, SIGTERM);
    // On SIGINT or SIGTERM the server stops accepting, and ioc.stop makes every run() call below
    // return.
    signals.async_wait([&](const boost::system::error_code&, int) {
      server.stop();
      ioc.stop();
    });
    app.log("data folder " + data_dir.string());
    std::cout << "lexora-service listening on " << origin << std::endl;

    // Two to four threads in all, this one included; hardware_concurrency may report 0, which the
    // max lifts to 2. With 8 cores, min gives 4, so three pool threads run beside this one.
    const unsigned threads = std::max(2u, std::min(4u, std::thread::hardware_concurrency()));
    std::vector<std::thread> pool;
    for (unsigned i = 1; i < threads; ++i) pool.emplace_back([&] { ioc.run(); });
    ioc.run();
    // Joined inside the try, so no thread still uses ioc, server, app or db when they are
    // destroyed in reverse order of declaration.
    for (auto& t : pool) t.join();
  } catch (const std::exception& e) {
    // Reached when the data directory cannot be created, the database cannot be opened, the
    // address cannot be bound or another setup step throws; all of these exit with status 1.
    std::cerr << "lexora-service: " << e.what() << '\n';
    return 1;
  }
  return 0;
}
