-- The acceptance archive on the plant's PostgreSQL server: the roles and the
-- schema the benches need. Run once per database by its administrator:
--
--   psql -h SERVER -U postgres -d collaudi -v ON_ERROR_STOP=1 \
--        -f /usr/share/tarvo_prova3/archivio_server.sql
--
-- and then give the benches' role a password (\password tarvo_banco in psql)
-- and put it in each bench's ~/.pgpass. Running it again changes nothing.
--
-- tarvo_banco  logs in from the benches; owns the schema tarvo, where it makes
--              and brings up to date the archive's tables itself, and writes
--              and reads every bench's series there.
-- tarvo_lettura  reads only: for quality assurance and reports. Grant it to
--              the people who need it (GRANT tarvo_lettura TO maria;).

DO $$
BEGIN
    IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = 'tarvo_banco') THEN
        CREATE ROLE tarvo_banco LOGIN;
    END IF;
    IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = 'tarvo_lettura') THEN
        CREATE ROLE tarvo_lettura NOLOGIN;
    END IF;
END
$$;

-- The benches connect to this database and find their tables without naming
-- the schema.
DO $$
BEGIN
    EXECUTE format('GRANT CONNECT ON DATABASE %I TO tarvo_banco, tarvo_lettura',
                   current_database());
    EXECUTE format('ALTER ROLE tarvo_banco IN DATABASE %I SET search_path = tarvo',
                   current_database());
    EXECUTE format('ALTER ROLE tarvo_lettura IN DATABASE %I SET search_path = tarvo',
                   current_database());
END
$$;

CREATE SCHEMA IF NOT EXISTS tarvo AUTHORIZATION tarvo_banco;
REVOKE ALL ON SCHEMA tarvo FROM PUBLIC;
GRANT USAGE ON SCHEMA tarvo TO tarvo_lettura;
-- The tables the benches make from now on, and those already there.
ALTER DEFAULT PRIVILEGES FOR ROLE tarvo_banco IN SCHEMA tarvo
    GRANT SELECT ON TABLES TO tarvo_lettura;
GRANT SELECT ON ALL TABLES IN SCHEMA tarvo TO tarvo_lettura;
