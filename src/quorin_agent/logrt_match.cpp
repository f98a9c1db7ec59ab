#include "logrt_match.h"

#include "qrncommon/common.h"
#include "qrnlog/log.h"
#include "qrnsysinfo/common/checksum.h"

#include <algorithm>
#include <cstring>

std::size_t old2new_matrix::mapped_new(std::size_t i) const
{
    for (std::size_t j = 0; j < new_num_; j++) {
        if (at(i, j))
            return j;
    }
    return none;
}

bool old2new_matrix::column_mapped(std::size_t j) const
{
    return column_ones(j) != 0;
}

std::size_t old2new_matrix::row_ones(std::size_t i) const
{
    std::size_t n = 0;
    for (std::size_t j = 0; j < new_num_; j++)
        n += at(i, j);
    return n;
}

std::size_t old2new_matrix::column_ones(std::size_t j) const
{
    std::size_t n = 0;
    for (std::size_t i = 0; i < old_num_; i++)
        n += at(i, j);
    return n;
}

std::string old2new_matrix::text() const
{
    std::string out;
    for (std::size_t i = 0; i < old_num_; i++) {
        if (i != 0)
            out += '|';
        for (std::size_t j = 0; j < new_num_; j++)
            out += at(i, j) ? '1' : '0';
    }
    return out;
}

std::array<unsigned char, 16> md5_of(const std::string& bytes, std::size_t size)
{
    md5_digest digest;
    digest.update(reinterpret_cast<const unsigned char*>(bytes.data()), size);
    return digest.finish();
}

int same_head(const logfile_entry& old_file, const logfile_entry& new_file)
{
    if (old_file.md5size == -1 || new_file.md5size == -1 || old_file.md5size > new_file.md5size)
        return 0;
    if (old_file.md5size == new_file.md5size)
        return std::memcmp(old_file.md5buf, new_file.md5buf, sizeof old_file.md5buf) == 0 ? 1 : 0;
    if (old_file.md5size == 0)
        return 1;
    const auto length = static_cast<std::size_t>(old_file.md5size);
    if (new_file.head.size() < length)
        return 0;
    const auto digest = md5_of(new_file.head, length);
    return std::memcmp(old_file.md5buf, digest.data(), digest.size()) == 0 ? 1 : 0;
}

bool same_identity(const logfile_entry& a, const logfile_entry& b, int file_id_mode)
{
    return a.dev == b.dev && a.ino_lo == b.ino_lo && (file_id_mode != 2 || a.ino_hi == b.ino_hi);
}

int is_same_file(const logfile_entry& old_file, const logfile_entry& new_file, int file_id_mode)
{
    if ((file_id_mode == 1 || file_id_mode == 2) && !same_identity(old_file, new_file, file_id_mode))
        return 0;
    if (old_file.mtime > new_file.mtime || old_file.size > new_file.size)
        return 0;
    // A file that did not grow was not written to.
    if (old_file.size == new_file.size && old_file.mtime < new_file.mtime)
        return 0;
    return same_head(old_file, new_file);
}

old2new_matrix setup_old2new(const std::vector<logfile_entry>& old_files,
                             const std::vector<logfile_entry>& new_files, int file_id_mode)
{
    old2new_matrix old2new(old_files.size(), new_files.size());
    for (std::size_t i = 0; i < old_files.size(); i++) {
        for (std::size_t j = 0; j < new_files.size(); j++) {
            old2new.set(i, j, is_same_file(old_files[i], new_files[j], file_id_mode) == 1);
            qrn_log(LVL_DEBUG, "setup_old2new: is_same_file(%s, %s) = %c",
                    old_files[i].filename.c_str(), new_files[j].filename.c_str(),
                    old2new.at(i, j) ? '1' : '0');
        }
    }
    return old2new;
}

namespace {

bool ambiguous(const old2new_matrix& m)
{
    for (std::size_t i = 0; i < m.old_num(); i++) {
        if (m.row_ones(i) > 1)
            return true;
    }
    for (std::size_t j = 0; j < m.new_num(); j++) {
        if (m.column_ones(j) > 1)
            return true;
    }
    return false;
}

// Every other cell of the row and of the column becomes '0', except in
// protected columns and rows.
void cross_out(old2new_matrix& m, std::size_t row, std::size_t col,
               const std::vector<bool>& row_protected, const std::vector<bool>& col_protected)
{
    for (std::size_t j = 0; j < m.new_num(); j++) {
        if (j != col && !col_protected[j])
            m.set(row, j, false);
    }
    for (std::size_t i = 0; i < m.old_num(); i++) {
        if (i != row && !row_protected[i])
            m.set(i, col, false);
    }
}

}  // namespace

void resolve_old2new(old2new_matrix& m)
{
    const std::size_t old_num = m.old_num(), new_num = m.new_num();
    if ((old_num <= 1 && new_num <= 1) || !ambiguous(m))
        return;
    qrn_log(LVL_DEBUG, "resolve_old2new(): non-unique mapping");

    // A row whose only '1' is the only one of its column is a sure pair.
    std::vector<bool> row_protected(old_num, false), col_protected(new_num, false);
    for (std::size_t i = 0; i < old_num; i++) {
        if (m.row_ones(i) != 1)
            continue;
        const std::size_t j = m.mapped_new(i);
        if (m.column_ones(j) == 1)
            row_protected[i] = col_protected[j] = true;
    }
    const bool forward = old_num <= new_num;
    for (std::size_t k = 0; k < old_num; k++) {
        const std::size_t i = forward ? k : old_num - 1 - k;
        if (row_protected[i])
            continue;
        for (std::size_t l = 0; l < new_num; l++) {
            const std::size_t j = forward ? l : new_num - 1 - l;
            if (m.at(i, j) && !col_protected[j]) {
                cross_out(m, i, j, row_protected, col_protected);
                break;
            }
        }
    }
}

namespace {

// An old entry read from and hashed that no new file maps to: gone or
// truncated, perhaps with a copy of it among the new files.
bool read_and_unmapped(const logfile_entry& o, const old2new_matrix& old2new, std::size_t row)
{
    return o.processed_size != 0 && o.md5size > 0 && old2new.mapped_new(row) == old2new_matrix::none;
}

// Whether the new file j is mapped by its own old entry: a copy listed
// before, while it was still being written.
bool mapped_by_itself(const old2new_matrix& old2new, const std::vector<logfile_entry>& old_files,
                      const std::vector<logfile_entry>& new_files, std::size_t j, int file_id_mode)
{
    for (std::size_t i = 0; i < old_files.size(); i++) {
        if (old2new.at(i, j) && same_identity(old_files[i], new_files[j], file_id_mode))
            return true;
    }
    return false;
}

bool has_old_identity(const std::vector<logfile_entry>& old_files, const logfile_entry& f,
                      int file_id_mode)
{
    return std::any_of(old_files.begin(), old_files.end(),
                       [&](const logfile_entry& o) { return same_identity(o, f, file_id_mode); });
}

void log_copy(const logfile_entry& copy, const logfile_entry& original)
{
    qrn_log(LVL_DEBUG, "process_logrt(): '%s' is a copy of '%s'", copy.filename.c_str(),
            original.filename.c_str());
}

}  // namespace

// A file copied by copy-and-truncate rotation gets a new identity, so the
// matrix calls it a new file and everything already read would be read
// again. A new file that no old file maps to, whose identity is not that of
// an old file that is gone or was truncated (no longer mapped), whose first
// bytes are that file's and that holds at least what was read of it, is
// that old file's copy.
void map_copies(old2new_matrix& old2new, const std::vector<logfile_entry>& old_files,
                const std::vector<logfile_entry>& new_files, int file_id_mode)
{
    for (std::size_t i = 0; i < old_files.size(); i++) {
        const logfile_entry& o = old_files[i];
        if (!read_and_unmapped(o, old2new, i))
            continue;
        for (std::size_t j = 0; j < new_files.size(); j++) {
            const logfile_entry& n = new_files[j];
            if (old2new.column_mapped(j) || n.size < o.processed_size)
                continue;
            // The old file itself, truncated and written again, is no copy.
            // (Another old file's identity may be one the system reused.)
            if (file_id_mode != 0 && same_identity(o, n, file_id_mode))
                continue;
            if (same_head(o, n) == 1) {
                log_copy(n, o);
                old2new.set(i, j, true);
                break;
            }
        }
    }
}

// A copy listed while it was being written (empty, or part of its
// original) is its own file from then on, read from where it was. Once the
// original is gone or truncated, what was read of the original has been
// read of the copy too.
void catch_up_copies(const old2new_matrix& old2new, const std::vector<logfile_entry>& old_files,
                     std::vector<logfile_entry>& new_files, int file_id_mode)
{
    if (file_id_mode == 0)
        return;
    for (std::size_t i = 0; i < old_files.size(); i++) {
        const logfile_entry& o = old_files[i];
        if (!read_and_unmapped(o, old2new, i))
            continue;
        for (std::size_t j = 0; j < new_files.size(); j++) {
            logfile_entry& n = new_files[j];
            if (n.processed_size >= o.processed_size || n.size < o.processed_size ||
                same_identity(o, n, file_id_mode) ||
                !mapped_by_itself(old2new, old_files, new_files, j, file_id_mode))
                continue;
            if (same_head(o, n) == 1) {
                log_copy(n, o);
                n.processed_size = o.processed_size;
            }
        }
    }
}

std::vector<prefix_copy> find_prefix_copies(const old2new_matrix& old2new,
                                            const std::vector<logfile_entry>& old_files,
                                            const std::vector<logfile_entry>& new_files,
                                            int file_id_mode)
{
    std::vector<prefix_copy> copies;
    if (file_id_mode == 0)
        return copies;
    const std::size_t new_num = new_files.size();
    // Of two files holding the same bytes one is read and the other follows
    // it, never both deferred.
    enum class role { none, copy, original };
    std::vector<role> roles(new_num, role::none);
    for (std::size_t j = 0; j < new_num; j++) {
        const logfile_entry& n = new_files[j];
        if (n.md5size < 0 || roles[j] != role::none ||
            (old2new.column_mapped(j) &&
             (n.processed_size >= n.size ||
              !mapped_by_itself(old2new, old_files, new_files, j, file_id_mode))))
            continue;
        for (std::size_t k = 0; k < new_num; k++) {
            const logfile_entry& m = new_files[k];
            // The original was listed before, is at least as long as the
            // copy, and the copy begins with its bytes.
            if (k == j || roles[k] == role::copy || m.size < n.size ||
                same_identity(n, m, file_id_mode) || !has_old_identity(old_files, m, file_id_mode))
                continue;
            if (same_head(n, m) == 1) {
                copies.push_back({j, k, n.processed_size});
                roles[j] = role::copy;
                roles[k] = role::original;
                break;
            }
        }
    }
    return copies;
}
