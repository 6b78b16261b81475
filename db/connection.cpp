#include "connection.h"

#include "error.h"

#include <mysql.h>

#include <mutex>
#include <vector>

namespace db {

void MysqlCloser::operator()(MYSQL* m) const { mysql_close(m); }
void ResultFreer::operator()(MYSQL_RES* r) const { mysql_free_result(r); }
void StatementCloser::operator()(MYSQL_STMT* s) const { mysql_stmt_close(s); }

namespace {

void initLibrary()
{
    static std::once_flag once;
    std::call_once(once, [] { mysql_library_init(0, nullptr, nullptr); });
}

}  // namespace

Connection::Connection(std::string name, EndpointSettings settings)
    : name_(std::move(name)), settings_(std::move(settings))
{
}

Connection::~Connection() = default;

void Connection::setSettings(EndpointSettings settings)
{
    settings_ = std::move(settings);
}

void Connection::connect()
{
    if (mysql_)
        return;
    checkSettings(settings_);
    initLibrary();
    MysqlHandle m(mysql_init(nullptr));
    if (!m)
        throw DbError("Memória insuficiente para abrir a conexão " + name_ + ".");

    // Defaults first; the option file, read at connect time, overrides them.
    unsigned timeout = 15;
    unsigned port = 3306;
    mysql_optionsv(m.get(), MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
    mysql_optionsv(m.get(), MARIADB_OPT_PORT, &port);
    mysql_optionsv(m.get(), MARIADB_OPT_USER, "root");
    mysql_optionsv(m.get(), MARIADB_OPT_SCHEMA, "beleza");
    mysql_optionsv(m.get(), MYSQL_SET_CHARSET_NAME, "utf8mb4");
    mysql_optionsv(m.get(), MYSQL_READ_DEFAULT_FILE, settings_.file.c_str());
    mysql_optionsv(m.get(), MYSQL_READ_DEFAULT_GROUP, settings_.group.c_str());

    if (!mysql_real_connect(m.get(), nullptr, nullptr, nullptr, nullptr, 0, nullptr, 0))
        throw DbError(mysql_error(m.get()), mysql_errno(m.get()));
    mysql_ = std::move(m);
    inTransaction_ = false;
}

MYSQL* Connection::handle()
{
    connect();
    return mysql_.get();
}

void Connection::fail()
{
    throw DbError(mysql_error(mysql_.get()), mysql_errno(mysql_.get()));
}

ResultHandle Connection::run(std::string_view sql)
{
    MYSQL* m = handle();
    if (mysql_real_query(m, sql.data(), static_cast<unsigned long>(sql.size())) != 0)
        fail();
    ResultHandle res(mysql_store_result(m));
    if (!res && mysql_field_count(m) != 0)
        fail();
    return res;
}

void Connection::execute(std::string_view sql)
{
    run(sql);
}

void Connection::begin()
{
    execute("START TRANSACTION");
    inTransaction_ = true;
}

void Connection::commit()
{
    inTransaction_ = false;
    execute("COMMIT");
}

void Connection::rollback()
{
    if (!inTransaction_ || !mysql_)
        return;
    inTransaction_ = false;
    mysql_real_query(mysql_.get(), "ROLLBACK", 8);
}

void Connection::appendQuoted(std::string& out, std::string_view value)
{
    MYSQL* m = handle();
    std::size_t start = out.size();
    out.resize(start + 2 * value.size() + 3);
    out[start] = '\'';
    unsigned long n = mysql_real_escape_string(m, out.data() + start + 1, value.data(),
                                               static_cast<unsigned long>(value.size()));
    out[start + 1 + n] = '\'';
    out.resize(start + n + 2);
}

unsigned long Connection::threadId()
{
    return mysql_thread_id(handle());
}

bool Connection::supportsBulk()
{
    MYSQL* m = handle();
    unsigned long caps = 0;
    if (mariadb_get_infov(m, MARIADB_CONNECTION_EXTENDED_SERVER_CAPABILITIES, &caps) != 0)
        return false;
    return (caps & (MARIADB_CLIENT_STMT_BULK_OPERATIONS >> 32)) != 0;
}

}  // namespace db
