#pragma once
// The one way tests reach DataController's protected steps and private state:
// each area's state struct by reference, and the internal steps under their
// own names, called on the controller given.

#include <utility>

#include "market/data_controller.h"

namespace coinwick::test {

struct DataControllerPeer {
  using DC = DataController;

  // ---- state, one struct per area ----
  static auto& settings(DC& d) { return d.settings_; }
  static auto& ids(DC& d) { return d.ids_; }
  static auto& api(DC& d) { return d.api_; }
  static auto& history(DC& d) { return d.history_; }
  static auto& items(DC& d) { return d.items_; }
  static auto& character(DC& d) { return d.character_; }
  static auto& bags(DC& d) { return d.bags_; }
  static auto& velocity(DC& d) { return d.velocity_; }
  static auto& volumes(DC& d) { return d.volumes_; }
  static auto& sourcing(DC& d) { return d.sourcing_; }
  // The item-id cache, names trimmed and lower-cased -> ids.
  static auto& name_to_id(DC& d) { return d.ids_.name_to_id; }

  // ---- internal steps ----
  template <class... A>
  static decltype(auto) _read_file(DC& d, A&&... a) { return d._read_file(std::forward<A>(a)...); }
  template <class... A>
  static decltype(auto) _write_file(DC& d, A&&... a) { return d._write_file(std::forward<A>(a)...); }
  static void _load_name_ids(DC& d) { d._load_name_ids(); }
  static void _save_name_ids(DC& d) { d._save_name_ids(); }
  static HttpClient& _session(DC& d) { return d._session(); }
  static HttpResponse _get(DC& d, const std::string& url, const QueryParams& params = {},
                           const HeaderList& headers = {}, double timeout = 0, HttpClient* session = nullptr,
                           const std::string& what = "") {
    return d._get(url, params, headers, timeout, session, what);
  }
  static std::optional<Json> _call_api(DC& d, const std::string& endpoint, const QueryParams& params = {},
                                       long* error_status = nullptr) {
    return d._call_api(endpoint, params, error_status);
  }
  template <class... A>
  static decltype(auto) _call_api_all_pages(DC& d, A&&... a) {
    return d._call_api_all_pages(std::forward<A>(a)...);
  }
  template <class... A>
  static decltype(auto) _cached_item_id(const DC& d, A&&... a) {
    return d._cached_item_id(std::forward<A>(a)...);
  }
  template <class... A>
  static decltype(auto) _is_hot(DC& d, A&&... a) { return d._is_hot(std::forward<A>(a)...); }

  // ---- internal steps that need no controller ----
  static std::optional<double> _fill_hours(const Json& entry) { return DC::_fill_hours(entry); }
  static bool _is_fast(const FillStats* stats) { return DC::_is_fast(stats); }
  static std::string _copper(double c) { return DC::_copper(c); }
  static std::string _bltc_base_link(const std::string& url, const std::string& site_base) {
    return DC::_bltc_base_link(url, site_base);
  }
  static MumbleRead _read_mumble_link(platform::SharedMemory& memory, std::size_t size) {
    return DC::_read_mumble_link(memory, size);
  }
};

}  // namespace coinwick::test
