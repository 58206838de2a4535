// What the installer module's files share: its shell, the builtin `open`
// fetched at load, and the body of `add_code_after_line`.
#pragma once

#include "../capi/constants.hpp"
#include "../capi/ops.hpp"
#include "../capi/shell.hpp"

#include <string>

namespace merovel {

using capi::Borrowed;
using capi::Owned;
using capi::Resident;

/// The installer module's shell and process-wide load state.
capi::ModuleShell& shell() noexcept;

/// The builtin `open`, fetched once by the load.
Borrowed open_builtin() noexcept;

/// The module's constants, one line a value, made once by the load.
struct Constants {
    // names of the module namespace, of os and of os.path
    capi::Constant os{"os"};
    capi::Constant sys{"sys"};
    capi::Constant add_code_after_line{"add_code_after_line"};
    capi::Constant code1{"code1"};
    capi::Constant base_path{"base_path"};
    capi::Constant file_path_html{"file_path_html"};
    capi::Constant test{"__test__"};
    capi::Constant file{"__file__"};
    capi::Constant meipass{"_MEIPASS"};
    capi::Constant path{"path"};
    capi::Constant open{"open"};
    capi::Constant close{"close"};
    capi::Constant read{"read"};
    capi::Constant write{"write"};
    capi::Constant lseek{"lseek"};
    capi::Constant ftruncate{"ftruncate"};
    capi::Constant fsync{"fsync"};
    capi::Constant lockf{"lockf"};
    capi::Constant lock_command{"F_LOCK"};
    capi::Constant read_only{"O_RDONLY"};
    capi::Constant write_only{"O_WRONLY"};
    capi::Constant read_write{"O_RDWR"};
    capi::Constant create{"O_CREAT"};
    capi::Constant exclusive{"O_EXCL"};
    capi::Constant no_block{"O_NONBLOCK"};
    capi::Constant no_tty{"O_NOCTTY"};
    capi::Constant no_follow{"O_NOFOLLOW"};
    capi::Constant close_on_exec{"O_CLOEXEC"};
    capi::Constant binary{"O_BINARY"};
    capi::Constant fstat{"fstat"};
    capi::Constant stat{"stat"};
    capi::Constant lstat{"lstat"};
    capi::Constant st_dev{"st_dev"};
    capi::Constant st_ino{"st_ino"};
    capi::Constant st_mode{"st_mode"};
    capi::Constant st_nlink{"st_nlink"};
    capi::Constant st_uid{"st_uid"};
    capi::Constant st_gid{"st_gid"};
    capi::Constant st_size{"st_size"};
    capi::Constant st_mtime_ns{"st_mtime_ns"};
    capi::Constant st_ctime_ns{"st_ctime_ns"};
    capi::Constant fspath{"fspath"};
    capi::Constant realpath{"realpath"};
    capi::Constant fsdecode{"fsdecode"};
    capi::Constant dirname{"dirname"};
    capi::Constant basename{"basename"};
    capi::Constant abspath{"abspath"};
    capi::Constant join{"join"};
    capi::Constant urandom{"urandom"};
    capi::Constant chmod{"chmod"};
    capi::Constant chown{"chown"};
    capi::Constant supports_fd{"supports_fd"};
    capi::Constant listxattr{"listxattr"};
    capi::Constant getxattr{"getxattr"};
    capi::Constant setxattr{"setxattr"};
    capi::Constant removexattr{"removexattr"};
    capi::Constant replace{"replace"};
    capi::Constant unlink{"unlink"};
    capi::Constant errno_name{"errno"};
    // the file methods and modes the patch uses
    capi::Constant r{"r"};
    capi::Constant w{"w"};
    capi::Constant readlines{"readlines"};
    capi::Constant writelines{"writelines"};
    capi::Constant endswith{"endswith"};
    capi::Constant rstrip{"rstrip"};
    capi::Constant flush{"flush"};
    capi::Constant hex{"hex"};
    // texts
    capi::Constant line_feed{"\n"};
    capi::Constant empty{""};
    capi::Constant empty_bytes{capi::Owned::steal(PyBytes_FromStringAndSize("", 0))};
    capi::Constant not_found_head{"Target line '"};
    capi::Constant not_found_tail{"' not found in file. Code not added."};
    capi::Constant error_head{"An error occurred: "};
    capi::Constant index_html{"index.html"};
    // The host page's line that holds the option of its own strategy; the
    // blank after </option> is part of it.
    capi::Constant target_line{"<option value=\"Halvorine\">Halvorine</option> "};
    // A line of its own, indented like the page's other options.
    capi::Constant code1_text{[] {
        std::string code1(1, '\n');
        code1.append(48, ' ').append("<option value=\"Tessaro\">Tessaro</option>\n");
        return capi::text(code1);
    }()};
    // numbers
    capi::Constant int0{0};
    capi::Constant int1{1};
    capi::Constant int_minus1{-1};
    capi::Constant private_mode{0600};
    capi::Constant permission_bits{07777};
    capi::Constant token_bytes{8};  // a temporary name's random part: 64 bits
    capi::Constant read_chunk{1 << 16};
};
const Constants& constants() noexcept;

/// Inserts `code_to_add` after the first line of the file that contains
/// `target_line`; reports failures by printing and always answers None.
Owned add_code_after_line(Borrowed file_path, Borrowed code_to_add, Borrowed target_line);

}  // namespace merovel
