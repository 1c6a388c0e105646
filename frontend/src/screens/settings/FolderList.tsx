import { useState } from "react";
import type { Texts } from "../../lib/i18n";
import { folderProblem, tidyFolder } from "./settings-logic";

/** One editable list of absolute folders: the user's own scan folders or the exclusions. */
export function FolderList(props: {
  tx: Texts;
  title: string;
  testId: string;
  folders: readonly string[];
  onChange: (next: string[]) => void;
}) {
  const { tx, folders, testId } = props;
  const [draft, setDraft] = useState("");
  const [problem, setProblem] = useState<string | null>(null);

  const add = () => {
    const found = folderProblem(draft, folders);
    setProblem(found);
    if (found) return;
    props.onChange([...folders, tidyFolder(draft)]);
    setDraft("");
  };

  return (
    <section className="folder-list" data-testid={testId}>
      <span className="metric-label">{props.title}</span>
      {folders.length === 0 ? (
        <span className="is-muted">{tx.t("settings.noFolders")}</span>
      ) : (
        <ul>
          {folders.map((folder) => (
            <li key={folder} data-testid={`${testId}-entry`}>
              <code dir="ltr" title={folder}>
                {folder}
              </code>
              <button
                type="button"
                className="button button--secondary"
                data-testid={`${testId}-remove`}
                onClick={() => props.onChange(folders.filter((f) => f !== folder))}
              >
                {tx.t("settings.remove")}
              </button>
            </li>
          ))}
        </ul>
      )}
      <div className="folder-add">
        <input
          type="text"
          dir="ltr"
          className="filter-input"
          data-testid={`${testId}-input`}
          placeholder={tx.t("settings.folderPlaceholder")}
          value={draft}
          onChange={(e) => {
            setDraft(e.target.value);
            setProblem(null);
          }}
          onKeyDown={(e) => {
            if (e.key === "Enter") add();
          }}
        />
        <button type="button" className="button button--secondary" data-testid={`${testId}-add`} onClick={add}>
          {tx.t("settings.add")}
        </button>
      </div>
      {problem && (
        <span className="folder-problem" role="alert" data-testid={`${testId}-problem`}>
          {tx.t(problem)}
        </span>
      )}
    </section>
  );
}
