"""The database the Django tests run on is the one asked for."""

import os

import pytest

from django_tests.conftest import DATABASE_URL_VARIABLE, database_settings
from django_tests.testapp.models import Ordered


def test_the_run_uses_the_requested_database(db):
    # A run meant for PostgreSQL that silently fell back to SQLite would
    # pass without testing anything new.
    assert db.vendor == ("postgresql" if os.environ.get(DATABASE_URL_VARIABLE) else "sqlite")
    Ordered.objects.create(zeta=1)
    assert Ordered.objects.using(db.alias).filter(zeta=1).exists()
    Ordered.objects.all().delete()


@pytest.mark.parametrize("url,expected", [
    ("postgresql://zembra_test@/shop?host=/tmp/zembra-pg.ab&port=5432",
     ("shop", "zembra_test", "", "/tmp/zembra-pg.ab", "5432")),
    ("postgres://u:p%40ss@127.0.0.1:6543/d%20b", ("d b", "u", "p@ss", "127.0.0.1", "6543")),
    ("postgresql:///plain", ("plain", "", "", "", "")),
])
def test_database_urls(url, expected):
    found = database_settings(url)
    assert found["ENGINE"] == "django.db.backends.postgresql"
    assert tuple(found[key] for key in ("NAME", "USER", "PASSWORD", "HOST", "PORT")) == expected


def test_other_urls_are_refused():
    assert database_settings("")["ENGINE"] == "django.db.backends.sqlite3"
    with pytest.raises(ValueError, match="only postgresql://"):
        database_settings("mysql://u@h/d")
