// What the strategy module's parts share: its shell (namespace lookups), the
// builtins fetched at load, the shell's constants, and the callables' bodies.
#pragma once

#include "bridge/bridge.hpp"
#include "capi/constants.hpp"
#include "capi/ops.hpp"
#include "capi/shell.hpp"
#include "engine/rules.hpp"

#include <vector>

namespace tessaro {

using capi::Borrowed;
using capi::Owned;
using capi::Resident;

/// The strategy module's shell and process-wide load state.
capi::ModuleShell& shell() noexcept;

/// The value of a module-level name now (namespace, then builtins).
inline Owned lookup(Borrowed name) { return shell().lookup(name); }

/// The builtins fetched once at load, and whether `round` is the
/// interpreter's own (a replacement made before the load is what the rules
/// call, so the native roundings stand in only for the stock one).
struct Builtins {
    Resident range, round, max;
    bool stock_round = false;
};
const Builtins& builtins() noexcept;

/// The module's constants, one line a value, made once by the load.
struct Constants {
    // module-level names looked up at call time
    capi::Constant Borvane{"Borvane"};
    capi::Constant Quorlin{"Quorlin"};
    capi::Constant random{"random"};
    capi::Constant time{"time"};  // the module, and its function
    capi::Constant datetime{"datetime"};
    capi::Constant fibo{"fibo"};
    capi::Constant get_section_and_bet_amount{"get_section_and_bet_amount"};
    capi::Constant click_on_section{"click_on_section"};
    capi::Constant Tessaro_Simulator{"Tessaro_Simulator"};
    capi::Constant Tessaro_Percentage{"Tessaro_Percentage"};
    capi::Constant pyautogui{"pyautogui"};
    // section names
    capi::Constant tier{"tier"};
    capi::Constant orphelins{"orphelins"};
    capi::Constant voisins{"voisins"};
    // Borvane's operations
    capi::Constant is_light{"is_light"};
    capi::Constant mute{"mute"};
    capi::Constant speak_message{"speak_message"};
    capi::Constant max_bets{"max_bets"};
    capi::Constant can_I_bet{"can_I_bet"};
    capi::Constant bet_time_closed{"bet_time_closed"};
    capi::Constant result_check{"result_check"};
    capi::Constant find_best_combination{"find_best_combination"};
    capi::Constant click_at_base_unit{"click_at_base_unit"};
    capi::Constant format_time{"format_time"};
    capi::Constant save_balance{"save_balance"};
    capi::Constant save_data{"save_data"};
    capi::Constant send_email{"send_email"};
    capi::Constant click_at{"click_at"};
    capi::Constant mouse_controller{"mouse_controller"};
    // Quorlin's window and its methods
    capi::Constant LiveGraph{"LiveGraph"};
    capi::Constant update_graph{"update_graph"};
    capi::Constant keep_alive{"keep_alive"};
    capi::Constant run{"run"};
    // attributes of interpreter services and of what they return
    capi::Constant sleep{"sleep"};
    capi::Constant randint{"randint"};
    capi::Constant now{"now"};
    capi::Constant date{"date"};
    capi::Constant strftime{"strftime"};
    capi::Constant items{"items"};
    capi::Constant size{"size"};
    capi::Constant position{"position"};
    // texts
    capi::Constant live_stats_title{"Live Stats"};
    capi::Constant display_name{"Tessaro"};
    capi::Constant icon_path{"assets/Borvane_logo.ico"};
    capi::Constant instant_roulette{rules::kInstantTable};
    capi::Constant date_format{"%d/%m/%Y"};
    capi::Constant won{"Won"};
    capi::Constant lost{"Lost"};
    capi::Constant table_limit{"Table Limit"};
    capi::Constant tied{"Tied"};
    capi::Constant error{"error"};
    // the sender of the e-mail report (the build setting TESSARO_SUPPORT_MAILBOX)
    // and the keyword names of send_email
    capi::Constant sender{TESSARO_SUPPORT_MAILBOX};
    capi::Constant send_email_kwnames{capi::tuple(capi::interned("from_addr"))};
    // numbers
    capi::Constant int0{0};
    capi::Constant int1{1};
    capi::Constant int2{2};
    capi::Constant int3{3};
    capi::Constant int7{7};
    capi::Constant int36{36};
    capi::Constant int100{100};
    capi::Constant float0{0.0};
    capi::Constant float001{0.01};
    // the reference screen of the click points
    capi::Constant reference_width{rules::kReferenceWidth};
    capi::Constant reference_height{rules::kReferenceHeight};
    // the tables that click_on_section knows, in the order it tests them
    std::vector<capi::Constant> table_names = bridge::table_names();
};
const Constants& constants() noexcept;

/// round(x, 2) with the builtin fetched at load.
Owned round2(Borrowed x);

/// The offline analysis's own constants, made once by the load after the
/// module's.
void make_analysis_constants();

/// The instruction set of the analysis's draws, chosen once by the load.
void choose_draw_level();

/// What the analysis remembers of the modules the load has just imported.
void remember_analysis_imports();

// The callables' bodies, one parameter a Python parameter.
Owned fibo(Borrowed n);
Owned get_section_and_bet_amount(Borrowed result, Borrowed base_unit, Borrowed counter);
Owned click_on_section(Borrowed casino, Borrowed table, Borrowed section);
Owned strategy(Borrowed casino, Borrowed table, Borrowed currency, Borrowed base_unit,
               Borrowed initial_balance, Borrowed goal, Borrowed max_loss, Borrowed number, Borrowed to_addr,
               Borrowed version, Borrowed liveStats);
Owned simulator(Borrowed base_unit, Borrowed initial_balance, Borrowed goal, Borrowed max_loss);
Owned percentage(Borrowed base_unit, Borrowed initial_balance, Borrowed goal, Borrowed max_loss,
                 Borrowed username, Borrowed quiet);
Owned optimal_base_unit(Borrowed casino, Borrowed table, Borrowed currency, Borrowed initial_balance,
                        Borrowed goal, Borrowed max_loss, Borrowed username);

}  // namespace tessaro
