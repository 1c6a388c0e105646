// A modal question with a cancel and a confirm button. Escape cancels;
// focus starts on Cancel so a stray Enter never confirms.

import { useEffect, useRef } from "react";

export function ConfirmDialog(props: {
  title: string;
  body: string;
  confirm: string;
  cancel: string;
  danger?: boolean;
  onConfirm: () => void;
  onCancel: () => void;
  testId?: string;
}) {
  const cancelRef = useRef<HTMLButtonElement>(null);
  const { onCancel } = props;
  useEffect(() => {
    cancelRef.current?.focus();
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") onCancel();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [onCancel]);
  return (
    <div className="dialog-backdrop">
      <div
        className="dialog"
        role="alertdialog"
        aria-modal="true"
        aria-labelledby="confirm-title"
        aria-describedby="confirm-body"
        data-testid={props.testId ?? "confirm-dialog"}
      >
        <h2 id="confirm-title">{props.title}</h2>
        <p id="confirm-body">{props.body}</p>
        <div className="dialog-actions">
          <button type="button" className="button button--ghost" ref={cancelRef} onClick={props.onCancel} data-testid="confirm-cancel">
            {props.cancel}
          </button>
          <button
            type="button"
            className={`button ${props.danger ? "button--danger" : ""}`}
            onClick={props.onConfirm}
            data-testid="confirm-ok"
          >
            {props.confirm}
          </button>
        </div>
      </div>
    </div>
  );
}
