#pragma once
// The one way tests reach UIController's private state and protected steps:
// a reference to each area's state struct, and a forwarder per step that a
// test calls on a controller from outside (scripted subclasses use their
// protected steps directly).

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "screen/ui_controller.h"

namespace coinwick::test {

struct UIControllerPeer {
  // ---- state, one struct per area ----
  static auto& matching(UIController& ui) { return ui.matching_; }
  static auto& cover(UIController& ui) { return ui.cover_; }
  static auto& popup(UIController& ui) { return ui.popup_; }
  static auto& position(UIController& ui) { return ui.position_; }
  static auto& watch(UIController& ui) { return ui.watch_; }
  static auto& tabs(UIController& ui) { return ui.tabs_; }
  static auto& searchbox(UIController& ui) { return ui.searchbox_; }
  static auto& recovery(UIController& ui) { return ui.recovery_; }
  static auto& delivery(UIController& ui) { return ui.delivery_; }
  static auto& dialog(UIController& ui) { return ui.dialog_; }
  static auto& price(UIController& ui) { return ui.price_; }
  static auto& coins(UIController& ui) { return ui.coins_; }
  static auto& quantity(UIController& ui) { return ui.quantity_; }
  static auto& success(UIController& ui) { return ui.success_; }
  // The submitting click's note: a scripted click runs it at its press.
  static auto& submit(UIController& ui) { return ui.submit_; }
  static bool& ocr_available(UIController& ui) { return ui.ocr_available_; }
  static match_profile::Profile& match_profile(UIController& ui) { return ui.match_profile_; }
  static UiStateStore*& state(UIController& ui) { return ui.state_; }

  // ---- protected steps, called as the controller would ----
  template <class... A>
  static decltype(auto) _active_variant(A&&... a) { return UIController::_active_variant(std::forward<A>(a)...); }
  template <class... A>
  static decltype(auto) _api_price_copper(UIController& ui, A&&... a) { return ui._api_price_copper(std::forward<A>(a)...); }
  template <class... A>
  static decltype(auto) _await_listing_result(UIController& ui, A&&... a) { return ui._await_listing_result(std::forward<A>(a)...); }
  template <class... A>
  static decltype(auto) _blocker(UIController& ui, A&&... a) { return ui._blocker(std::forward<A>(a)...); }
  static std::optional<int> _bright_in(UIController& ui, const ScreenRegion& region) { return ui._bright_in(region); }
  template <class... A>
  static decltype(auto) _classify_glyph(UIController& ui, A&&... a) { return ui._classify_glyph(std::forward<A>(a)...); }
  template <class... A>
  static decltype(auto) _confirm_state(UIController& ui, A&&... a) { return ui._confirm_state(std::forward<A>(a)...); }
  template <class... A>
  static decltype(auto) _cover_points(UIController& ui, A&&... a) { return ui._cover_points(std::forward<A>(a)...); }
  static std::optional<int> _delivery_count(UIController& ui, const ScreenRegion& region, const RgbImage& image,
                                            bool early_stop) {
    return ui._delivery_count(region, image, early_stop);
  }
  template <class... A>
  static decltype(auto) _dialog_region(UIController& ui, A&&... a) { return ui._dialog_region(std::forward<A>(a)...); }
  template <class... A>
  static decltype(auto) _digit_glyphs(A&&... a) { return UIController::_digit_glyphs(std::forward<A>(a)...); }
  template <class... A>
  static decltype(auto) _dialog_resolve(UIController& ui, A&&... a) { return ui._dialog_resolve(std::forward<A>(a)...); }
  template <class... A>
  static decltype(auto) _glyph_image(A&&... a) { return UIController::_glyph_image(std::forward<A>(a)...); }
  static bool _glyph_ok(const UIController::GlyphGuess& first, const UIController::GlyphGuess& second) {
    return UIController::_glyph_ok(first, second);
  }
  template <class... A>
  static decltype(auto) _glyph_score(A&&... a) { return UIController::_glyph_score(std::forward<A>(a)...); }
  template <class... A>
  static decltype(auto) _gold_glyphs(UIController& ui, A&&... a) { return ui._gold_glyphs(std::forward<A>(a)...); }
  template <class... A>
  static decltype(auto) _guard_position(UIController& ui, A&&... a) { return ui._guard_position(std::forward<A>(a)...); }
  template <class... A>
  static decltype(auto) _is_green_panel(UIController& ui, A&&... a) { return ui._is_green_panel(std::forward<A>(a)...); }
  template <class... A>
  static decltype(auto) _keep_separated(A&&... a) { return UIController::_keep_separated(std::forward<A>(a)...); }
  template <class... A>
  static decltype(auto) _learn_price_glyphs(UIController& ui, A&&... a) { return ui._learn_price_glyphs(std::forward<A>(a)...); }
  template <class... A>
  static decltype(auto) _load_price_templates(UIController& ui, A&&... a) { return ui._load_price_templates(std::forward<A>(a)...); }
  template <class... A>
  static decltype(auto) _load_template(UIController& ui, A&&... a) { return ui._load_template(std::forward<A>(a)...); }
  template <class... A>
  static decltype(auto) _match_one(A&&... a) { return UIController::_match_one(std::forward<A>(a)...); }
  template <class... A>
  static decltype(auto) _mumble_context(UIController& ui, A&&... a) { return ui._mumble_context(std::forward<A>(a)...); }
  template <class... A>
  static decltype(auto) _mumble_focus_note(UIController& ui, A&&... a) { return ui._mumble_focus_note(std::forward<A>(a)...); }
  static std::optional<int> _name_column_left(const std::vector<OcrLine>& lines) {
    return UIController::_name_column_left(lines);
  }
  template <class... A>
  static decltype(auto) _name_shift_limit(A&&... a) { return UIController::_name_shift_limit(std::forward<A>(a)...); }
  template <class... A>
  static decltype(auto) _ocr_quantity_label(UIController& ui, A&&... a) { return ui._ocr_quantity_label(std::forward<A>(a)...); }
  template <class... A>
  static decltype(auto) _panel_signature(UIController& ui, A&&... a) { return ui._panel_signature(std::forward<A>(a)...); }
  template <class... A>
  static decltype(auto) _preprocess_for_ocr(UIController& ui, A&&... a) { return ui._preprocess_for_ocr(std::forward<A>(a)...); }
  template <class... A>
  static decltype(auto) _read_group_merged(UIController& ui, A&&... a) { return ui._read_group_merged(std::forward<A>(a)...); }
  template <class... A>
  static decltype(auto) _read_max_price_ocr(UIController& ui, A&&... a) { return ui._read_max_price_ocr(std::forward<A>(a)...); }
  template <class... A>
  static decltype(auto) _read_price_field_glyphs(UIController& ui, A&&... a) { return ui._read_price_field_glyphs(std::forward<A>(a)...); }
  template <class... A>
  static decltype(auto) _price_part_votes(UIController& ui, A&&... a) { return ui._price_part_votes(std::forward<A>(a)...); }
  template <class... A>
  static decltype(auto) _read_max_price_ocr_detail(UIController& ui, A&&... a) { return ui._read_max_price_ocr_detail(std::forward<A>(a)...); }
  template <class... A>
  static decltype(auto) _alike_glyphs_agree(A&&... a) { return UIController::_alike_glyphs_agree(std::forward<A>(a)...); }
  template <class... A>
  static decltype(auto) _read_quantity_digits(UIController& ui, A&&... a) { return ui._read_quantity_digits(std::forward<A>(a)...); }
  template <class... A>
  static decltype(auto) _read_quantity_once(UIController& ui, A&&... a) { return ui._read_quantity_once(std::forward<A>(a)...); }
  template <class... A>
  static decltype(auto) _read_sell_list(UIController& ui, A&&... a) { return ui._read_sell_list(std::forward<A>(a)...); }
  static bool _dialog_names_item(UIController& ui, const std::string& item_name) {
    return ui._dialog_names_item(item_name);
  }
  static std::vector<std::string> _read_trans_cell(UIController& ui, const ScreenRegion& region,
                                                    const UIController::CellDone& done = {}) {
    return ui._read_trans_cell(region, done);
  }
  template <class... A>
  static decltype(auto) _red_squares(A&&... a) { return UIController::_red_squares(std::forward<A>(a)...); }
  template <class... A>
  static decltype(auto) _ring_in_square(A&&... a) { return UIController::_ring_in_square(std::forward<A>(a)...); }
  template <class... A>
  static decltype(auto) _save_diag(UIController& ui, A&&... a) { return ui._save_diag(std::forward<A>(a)...); }
  template <class... A>
  static decltype(auto) _scales_to_search(UIController& ui, A&&... a) { return ui._scales_to_search(std::forward<A>(a)...); }
  template <class... A>
  static decltype(auto) _searchbox_fuzzy_holds(A&&... a) { return UIController::_searchbox_fuzzy_holds(std::forward<A>(a)...); }
  template <class... A>
  static decltype(auto) _searchbox_holds(A&&... a) { return UIController::_searchbox_holds(std::forward<A>(a)...); }
  template <class... A>
  static decltype(auto) _searchbox_region(UIController& ui, A&&... a) { return ui._searchbox_region(std::forward<A>(a)...); }
  static ScreenPoint _span_center(const std::vector<OcrWord>& words) { return UIController::_span_center(words); }
  template <class... A>
  static decltype(auto) _strict_row_score(A&&... a) { return UIController::_strict_row_score(std::forward<A>(a)...); }
  template <class... A>
  static decltype(auto) _submit_click(UIController& ui, A&&... a) { return ui._submit_click(std::forward<A>(a)...); }
  template <class... A>
  static decltype(auto) _trans_name_score(A&&... a) { return UIController::_trans_name_score(std::forward<A>(a)...); }
  template <class... A>
  static decltype(auto) _trans_type(A&&... a) { return UIController::_trans_type(std::forward<A>(a)...); }
  template <class... A>
  static decltype(auto) _type_quantity(UIController& ui, A&&... a) { return ui._type_quantity(std::forward<A>(a)...); }
  template <class... A>
  static decltype(auto) _unit(A&&... a) { return UIController::_unit(std::forward<A>(a)...); }
  template <class... A>
  static decltype(auto) _watch_input(UIController& ui, A&&... a) { return ui._watch_input(std::forward<A>(a)...); }
  template <class... A>
  static decltype(auto) _watch_paused(UIController& ui, A&&... a) { return ui._watch_paused(std::forward<A>(a)...); }
  template <class... A>
  static decltype(auto) _word_clusters(A&&... a) { return UIController::_word_clusters(std::forward<A>(a)...); }
};

}  // namespace coinwick::test
