-- The acceptance archive on the plant's PostgreSQL server: the roles and the
-- schema that holds the archive. Run by the database's administrator, as a
-- superuser, in the archive's database:
--
--   psql -h SERVER -U postgres -d collaudi -v ON_ERROR_STOP=1 \
--        -f /usr/share/tarvo_prova3/archivio_server.sql
--
-- then give tarvo_admin and tarvo_banco a password (\password in psql), and
-- make or update the archive's tables as tarvo_admin:
--
--   tarvo_cli records migrate --db "host=SERVER dbname=collaudi user=tarvo_admin"
--
-- Running it again changes nothing; run it again (then records migrate) after
-- installing a new version of the program. An archive made by an older version,
-- whose tables belonged to tarvo_banco, passes here to tarvo_admin.
--
-- What each role may do, and nothing else:
--
-- tarvo_admin    owns the schema tarvo and every table in it; the only one
--                that makes or changes tables (records migrate). Not for the
--                benches: its password stays with the administrator.
-- tarvo_banco    logs in from the benches (or is granted to one login role per
--                bench: CREATE ROLE banco1 LOGIN PASSWORD '...' IN ROLE
--                tarvo_banco). SELECT on every table, INSERT on series,
--                acquisition, statistic, series_end, judgement and the unit
--                tables (unit, unit_standard, unit_instrument, unit_attempt,
--                unit_measurement, unit_end): a series, its lines and its end,
--                a unit tested by a procedure, its steps and its end are
--                added, never changed nor removed (no UPDATE, DELETE or
--                TRUNCATE, no change of schema). Every row records its login
--                role (session_user); row-level security lets a role add
--                lines, statistics and the end only to the series it started
--                itself, and steps and the end only to the units it wrote,
--                nothing after their end.
-- tarvo_lettura  reads only (SELECT on every table): for quality assurance and
--                reports. Grant it to the people who need it
--                (GRANT tarvo_lettura TO maria;).
--
-- The program names the schema in every statement (tarvo.series, ...): no
-- search_path is needed for any role.

DO $$
BEGIN
    IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = 'tarvo_admin') THEN
        CREATE ROLE tarvo_admin LOGIN;
    END IF;
    IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = 'tarvo_banco') THEN
        CREATE ROLE tarvo_banco LOGIN;
    END IF;
    IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = 'tarvo_lettura') THEN
        CREATE ROLE tarvo_lettura NOLOGIN;
    END IF;
END
$$;

DO $$
BEGIN
    EXECUTE format('GRANT CONNECT ON DATABASE %I TO tarvo_admin, tarvo_banco, tarvo_lettura',
                   current_database());
    -- An older version set these; the schema is named in every statement now.
    EXECUTE format('ALTER ROLE tarvo_banco IN DATABASE %I RESET search_path',
                   current_database());
    EXECUTE format('ALTER ROLE tarvo_lettura IN DATABASE %I RESET search_path',
                   current_database());
END
$$;

CREATE SCHEMA IF NOT EXISTS tarvo AUTHORIZATION tarvo_admin;

-- An archive made by an older version: its schema and tables pass from the
-- benches' role to the administrator's, and the benches keep no right but
-- those records migrate gives them.
DO $$
DECLARE
    item record;
BEGIN
    EXECUTE 'ALTER SCHEMA tarvo OWNER TO tarvo_admin';
    FOR item IN
        SELECT c.relname, c.relkind FROM pg_class c
        JOIN pg_namespace n ON n.oid = c.relnamespace
        WHERE n.nspname = 'tarvo' AND c.relkind IN ('r', 'v')
          AND pg_get_userbyid(c.relowner) <> 'tarvo_admin'
    LOOP
        EXECUTE format('ALTER TABLE tarvo.%I OWNER TO tarvo_admin', item.relname);
        EXECUTE format('REVOKE ALL ON tarvo.%I FROM tarvo_banco', item.relname);
    END LOOP;
END
$$;
ALTER DEFAULT PRIVILEGES FOR ROLE tarvo_banco IN SCHEMA tarvo REVOKE ALL ON TABLES FROM tarvo_lettura;

REVOKE ALL ON SCHEMA tarvo FROM PUBLIC;
GRANT USAGE ON SCHEMA tarvo TO tarvo_banco, tarvo_lettura;
-- Tables and views that records migrate makes later: readable by both; what a
-- bench may add, records migrate grants table by table.
ALTER DEFAULT PRIVILEGES FOR ROLE tarvo_admin IN SCHEMA tarvo
    GRANT SELECT ON TABLES TO tarvo_banco, tarvo_lettura;
GRANT SELECT ON ALL TABLES IN SCHEMA tarvo TO tarvo_lettura;
