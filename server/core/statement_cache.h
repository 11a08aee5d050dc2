#pragma once

#include <cstddef>
#include <list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace quorvel::server {

// How many prepared statements a connection keeps. The server's own statements are fewer than
// this; a client's query parameters can make new texts without end, so the least recently used
// one goes once this many are held.
constexpr std::size_t statement_cache_capacity = 64;

// Prepared statements by their SQL text, least recently used first out. `Statement` is what the
// driver hands back for one (a handle that frees itself, or a name).
template<typename Statement> class StatementCache {
public:
    explicit StatementCache(std::size_t capacity = statement_cache_capacity)
        : m_capacity(capacity < 1 ? 1 : capacity)
    {
    }
    StatementCache(StatementCache const&) = delete;
    StatementCache& operator=(StatementCache const&) = delete;

    // The statement for `sql`, now the most recently used; null when none is kept.
    Statement* find(std::string_view sql)
    {
        auto found = m_by_text.find(sql);
        if (found == m_by_text.end())
            return nullptr;
        m_entries.splice(m_entries.begin(), m_entries, found->second);
        return &found->second->second;
    }

    // Keeps `statement` for `sql` (not kept yet) and answers the one that had to go to make room,
    // for the caller to free on the database's side.
    std::optional<Statement> insert(std::string sql, Statement statement)
    {
        m_entries.emplace_front(std::move(sql), std::move(statement));
        m_by_text.emplace(m_entries.front().first, m_entries.begin());
        if (m_entries.size() <= m_capacity)
            return std::nullopt;
        auto& oldest = m_entries.back();
        m_by_text.erase(oldest.first);
        std::optional<Statement> evicted(std::move(oldest.second));
        m_entries.pop_back();
        return evicted;
    }

    Statement& newest() { return m_entries.front().second; }
    std::size_t size() const { return m_entries.size(); }
    void clear()
    {
        m_by_text.clear();
        m_entries.clear();
    }

private:
    std::size_t m_capacity;
    // Most recently used first; list nodes never move, so the map's keys can view their texts.
    std::list<std::pair<std::string, Statement>> m_entries;
    std::map<std::string_view, typename std::list<std::pair<std::string, Statement>>::iterator> m_by_text;
};

} // namespace quorvel::server
