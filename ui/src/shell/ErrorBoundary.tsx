import { Component, type ErrorInfo, type ReactNode } from 'react';
import { CircleAlert, RefreshCw, RotateCcw } from 'lucide-react';

interface Props {
  children: ReactNode;
}

interface State {
  error: Error | null;
  componentStack: string | null;
}

export class ErrorBoundary extends Component<Props, State> {
  state: State = { error: null, componentStack: null };

  static getDerivedStateFromError(error: unknown): Partial<State> {
    return { error: error instanceof Error ? error : new Error(String(error)) };
  }

  componentDidCatch(error: unknown, info: ErrorInfo): void {
    console.error('ErrorBoundary caught error:', error, info.componentStack);
    this.setState({ componentStack: info.componentStack ?? null });
  }

  private readonly tryAgain = () => this.setState({ error: null, componentStack: null });

  render(): ReactNode {
    const { error, componentStack } = this.state;
    if (!error) return this.props.children;
    return (
      <div className="flex min-h-full items-center justify-center bg-deep-navy p-6 font-sans text-gray-200">
        <div className="w-full max-w-2xl rounded-2xl border border-border bg-surface p-8 shadow-2xl">
          <div className="mb-4 flex items-center gap-3">
            <CircleAlert className="size-8 text-risk-red" aria-hidden />
            <h1 className="text-2xl font-semibold text-white">Something went wrong</h1>
          </div>
          <p className="mb-4 text-gray-400">
            Kestrune encountered an unexpected error. You can try to recover or reload the application.
          </p>
          <pre className="mb-4 rounded-lg border border-risk-red/30 bg-risk-red/10 p-3 font-mono text-sm whitespace-pre-wrap text-red-300">
            {error.message || String(error)}
          </pre>
          <details className="mb-6 text-sm text-gray-400">
            <summary className="cursor-pointer select-none hover:text-gray-200">Show stack trace</summary>
            <pre className="mt-2 max-h-64 overflow-auto rounded-lg bg-deep-navy p-3 font-mono text-xs whitespace-pre-wrap">
              {componentStack ?? error.stack}
            </pre>
          </details>
          <div className="mb-6 flex flex-wrap gap-3">
            <button
              type="button"
              onClick={this.tryAgain}
              className="inline-flex items-center gap-2 rounded-lg bg-ford-blue px-4 py-2 font-medium text-white hover:bg-ford-blue-light"
            >
              <RotateCcw className="size-4" aria-hidden /> Try Again
            </button>
            <button
              type="button"
              onClick={() => window.location.reload()}
              className="inline-flex items-center gap-2 rounded-lg border border-border bg-surface-elevated px-4 py-2 font-medium hover:bg-surface-hover"
            >
              <RefreshCw className="size-4" aria-hidden /> Reload App
            </button>
          </div>
          <p className="text-sm text-gray-500">
            <strong className="text-gray-300">Need help?</strong> If this problem persists, please report it with the
            error details shown above.
          </p>
        </div>
      </div>
    );
  }
}
