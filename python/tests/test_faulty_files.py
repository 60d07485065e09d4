"""The fuzz corpora's files, whole and without their first (selector) byte, fed
to every reader of the module in this one interpreter: each call returns or
raises tomoprep.Error, and the interpreter lives on."""
import warnings

import pytest
import tomoprep
from conftest import SOURCE

CORPORA = [SOURCE / "tests" / "fuzz" / "corpus" / name for name in ("fuzz_hipic", "fuzz_tiff")]


@pytest.fixture(scope="module")
def faulty_files(tmp_path_factory):
    directory = tmp_path_factory.mktemp("faulty")
    files = []
    for corpus in CORPORA:
        for source in sorted(corpus.iterdir()):
            data = source.read_bytes()
            for name, content in ((f"{corpus.name}-{source.name}", data),
                                  (f"{corpus.name}-{source.name}-body", data[1:])):
                path = directory / name
                path.write_bytes(content)
                files.append(path)
    # Every prefix of a few files: cut at every byte.
    for source in (CORPORA[0] / "comment-1", CORPORA[1] / "lzw-predictor-16", CORPORA[1] / "packbits-8"):
        data = source.read_bytes()[1:]
        for length in range(len(data)):
            path = directory / f"{source.name}-cut-{length}"
            path.write_bytes(data[:length])
            files.append(path)
    return files


def outcome(function, *arguments, **options):
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", tomoprep.TiffWarning)
            function(*arguments, **options)
        return "read"
    except tomoprep.Error as error:
        assert str(error) and error.message and str(error).endswith(error.message)
        assert isinstance(error, (OSError, ValueError))
        return "failed"


def test_the_corpora_are_there(faulty_files):
    assert len(faulty_files) > 100


def test_every_reader_returns_or_raises_error(faulty_files):
    outcomes = {}
    good = faulty_files[0]
    for path in faulty_files:
        outcomes[path.name] = [
            outcome(tomoprep.read_img, path, comment=True),
            outcome(tomoprep.read_tiff, path, description=True, bits=True),
            outcome(tomoprep.read_stack, [path]),
            outcome(tomoprep.read_stack, [path, path, good], threads=2),
            outcome(tomoprep.axisfit, path, path, path, path, path, path, base=(0, 1, 2), step=(0, 0.1, 2)),
        ]
    # Some files of each corpus read, others fail.
    assert any(result[0] == "read" for result in outcomes.values())
    assert any(result[1] == "read" for result in outcomes.values())
    assert any(result[1] == "failed" for result in outcomes.values())
